#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tessaline::codecs {

// Why a PNG could not be written: the compressor failed.
class PngWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// For an RGB ICC profile, the profile greys stored as one sample carry to say
// exactly the same: empty for sRGB's greys, nothing when none does
// (platform/imaging/colour.h, greyProfileFor).
using GreyProfileFor = std::function<std::optional<std::string>(std::string_view rgbProfile)>;

// A PNG file of 8-bit RGB (3 channels) or RGBA with straight alpha (4), rows
// packed top to bottom, stored in the smallest colour type that holds every
// pixel exactly: no alpha channel when alpha is 255 everywhere, grey when
// red, green and blue are equal everywhere, a palette (with tRNS for
// translucent entries, at 1, 2, 4 or 8 bits) when there are at most 256
// colours, except that 8-bit grey stays grey. Rows of 8-bit samples get the
// filter with the smallest sum of absolute differences (libpng's adaptive
// choice), palette rows none; the image data is compressed whole by
// libdeflate at `level` (1-12). The ICC profile, when given, goes into an
// iCCP chunk; greys in an RGB profile are stored as grey only when no
// profile or a grey one (`greyProfileFor`) says exactly the same, and then
// carry that one. Nothing else but the image is written.
// Throws PngWriteError when compression fails.
std::vector<std::uint8_t> writePng(const std::uint8_t* pixels, int width, int height, int channels,
                                   std::string_view iccProfile, int level, const GreyProfileFor& greyProfileFor);

}  // namespace tessaline::codecs
