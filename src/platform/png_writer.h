#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tessaline::platform {

// A PNG file of 8-bit RGB (3 channels) or RGBA with straight alpha (4), rows
// packed top to bottom. Each row gets the filter with the smallest sum of
// absolute differences (libpng's adaptive choice); the image data is
// compressed whole by libdeflate at `level` (1-12). The ICC profile, when
// given, goes into an iCCP chunk; nothing else but the image is written.
// Throws ImagingError when compression fails.
std::vector<std::uint8_t> writePng(const std::uint8_t* pixels, int width, int height, int channels,
                                   std::string_view iccProfile, int level);

}  // namespace tessaline::platform
