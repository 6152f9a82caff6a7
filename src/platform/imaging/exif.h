#pragma once

#include <cstddef>
#include <cstdint>

namespace tessaline::platform {

// The orientation tag (0x0112) of IFD0 in an APP1 EXIF payload that starts
// with "Exif\0\0"; 1 when absent, out of range or malformed.
int exifOrientation(const std::uint8_t* data, std::size_t size);

}  // namespace tessaline::platform
