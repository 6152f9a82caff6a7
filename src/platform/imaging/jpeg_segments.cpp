/*
 * Rebuilds the front of an encoded JPEG in a new buffer: the input is checked first, then fresh
 * header segments are written, and the compressed remainder is copied unchanged behind them.
 */
#include "platform/imaging/jpeg_segments.h"

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "platform/imaging/errors.h"

namespace tessaline::platform {

Bytes withHeaderSegments(const Bytes& jpeg, std::string_view profile) {
  // A segment's 16-bit length reaches 65,535 and counts itself (2), the signature (12) and two
  // numbering bytes, leaving 65,519. An empty profile gives a count of 0, so no APP2 is written.
  constexpr std::size_t maxChunk = 65519;
  const std::size_t count = (profile.size() + maxChunk - 1) / maxChunk;
  if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) {
    throw ImagingError("the JPEG encoder wrote no start of image");
  }
  // The segment number and the total are stored in one byte each.
  if (count > 255) {
    throw ImagingError("ICC profile too large for a JPEG file");
  }
  std::size_t rest = 2;
  if (jpeg[2] == 0xFF && jpeg[3] == 0xE0 && jpeg.size() >= 6) {
    // The stored length includes its own two bytes but not the marker: a length of 16 makes rest
    // 20, past SOI and APP0.
    rest = 4 + ((std::size_t{jpeg[4]} << 8) | jpeg[5]);
    if (rest > jpeg.size()) {
      throw ImagingError("the JPEG encoder wrote a damaged APP0 segment");
    }
  }
  constexpr std::uint8_t jfif[] = {0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01,
                                   0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00};
  Bytes out;
  out.reserve(jpeg.size() + sizeof jfif + profile.size() + count * 18);
  out.push_back(0xFF);  // SOI
  out.push_back(0xD8);
  out.insert(out.end(), std::begin(jfif), std::end(jfif));
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view chunk = profile.substr(i * maxChunk, maxChunk);
    const std::size_t length = 2 + 12 + 2 + chunk.size();
    const std::uint8_t header[] = {0xFF, 0xE2, static_cast<std::uint8_t>(length >> 8),
                                   static_cast<std::uint8_t>(length & 0xFF)};
    out.insert(out.end(), std::begin(header), std::end(header));
    constexpr char signature[] = "ICC_PROFILE";  // with its terminating zero
    out.insert(out.end(), signature, signature + sizeof signature);
    // Numbering starts at 1, so the last segment's number equals the total.
    out.push_back(static_cast<std::uint8_t>(i + 1));
    out.push_back(static_cast<std::uint8_t>(count));
    out.insert(out.end(), chunk.begin(), chunk.end());
  }
  out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(rest), jpeg.end());
  return out;
}

}  // namespace tessaline::platform
