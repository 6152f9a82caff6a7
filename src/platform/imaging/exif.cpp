/*
 * Walks the first directory of the TIFF block in an EXIF payload to find how the picture is
 * turned. Offsets count from the TIFF header, not the payload start, and each read follows a
 * bounds check, so malformed input ends in 1.
 */
#include "platform/imaging/exif.h"

#include <cstring>

namespace tessaline::platform {

namespace {

std::uint32_t readUnsigned(const std::uint8_t* p, int bytes, bool bigEndian) {
  std::uint32_t value = 0;
  for (int i = 0; i < bytes; ++i) {
    // For the bytes 01 12, big-endian shifts of 8 and 0 give 0x0112; little-endian shifts of 0 and
    // 8 give 0x1201.
    const int shift = bigEndian ? 8 * (bytes - 1 - i) : 8 * i;
    value |= static_cast<std::uint32_t>(p[i]) << shift;
  }
  return value;
}

}  // namespace

int exifOrientation(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t headerSize = 6;  // "Exif\0\0"
  if (size < headerSize + 8 || std::memcmp(data, "Exif\0\0", headerSize) != 0) {
    return 1;
  }
  const std::uint8_t* tiff = data + headerSize;
  const std::size_t tiffSize = size - headerSize;
  bool bigEndian;
  if (std::memcmp(tiff, "II*\0", 4) == 0) {
    bigEndian = false;
  } else if (std::memcmp(tiff, "MM\0*", 4) == 0) {
    bigEndian = true;
  } else {
    return 1;
  }
  const std::uint32_t ifd = readUnsigned(tiff + 4, 4, bigEndian);
  // Subtracting avoids ifd + 2, which could wrap in 32 bits and pass the check.
  if (ifd > tiffSize || tiffSize - ifd < 2) {
    return 1;
  }
  const std::uint32_t count = readUnsigned(tiff + ifd, 2, bigEndian);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t entry = ifd + 2 + std::size_t{i} * 12;
    if (entry + 12 > tiffSize) {
      return 1;
    }
    if (readUnsigned(tiff + entry, 2, bigEndian) != 0x0112) {
      continue;
    }
    const std::uint32_t type = readUnsigned(tiff + entry + 2, 2, bigEndian);
    std::uint32_t value;
    if (type == 3) {  // SHORT
      // A SHORT fills the first two bytes of the four-byte value field, so reading all four
      // big-endian would turn 6 into 0x60000.
      value = readUnsigned(tiff + entry + 8, 2, bigEndian);
    } else if (type == 4) {  // LONG
      value = readUnsigned(tiff + entry + 8, 4, bigEndian);
    } else {
      return 1;
    }
    return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
  }
  return 1;
}

}  // namespace tessaline::platform
