#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tessaline::platform {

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
// profile or a grey one (colour.h, greyProfileFor) says exactly the same, and
// then carry that one. Nothing else but the image is written.
// Throws ImagingError when compression fails.
std::vector<std::uint8_t> writePng(const std::uint8_t* pixels, int width, int height, int channels,
                                   std::string_view iccProfile, int level);

}  // namespace tessaline::platform
