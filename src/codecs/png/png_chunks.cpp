/*
 * Walks a PNG's chunks from the signature to the image data, noting what they say of colour. The
 * reader and the walk share one offset, and unwanted chunks are skipped by moving it, without
 * reading their data. A truncated chunk ends the walk but keeps what was found before it.
 */
#include "codecs/png/png_chunks.h"

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tessaline::codecs {
namespace {

std::uint32_t bigEndian32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

PngColourChunks readPngColourChunks(int descriptor) {
  PngColourChunks chunks;
  off_t offset = 0;
  // Exactly `size` bytes at `offset`, which then moves past them.
  const auto read = [&](unsigned char* into, std::size_t size) {
    std::size_t filled = 0;
    while (filled < size) {
      const ssize_t got = ::pread(descriptor, into + filled, size - filled, offset + static_cast<off_t>(filled));
      if (got < 0 && errno == EINTR) continue;
      // End of file counts as failure too, and offset then stays where it was.
      if (got <= 0) return false;
      filled += static_cast<std::size_t>(got);
    }
    offset += static_cast<off_t>(size);
    return true;
  };
  unsigned char signature[8];
  if (!read(signature, sizeof signature) || std::memcmp(signature, "\x89PNG\r\n\x1A\n", 8) != 0) {
    return {};
  }
  // Colour chunks come before the image data; a bounded walk finds them.
  for (int count = 0; count < 256; ++count) {
    unsigned char header[8];
    if (!read(header, sizeof header)) {
      break;
    }
    const std::uint32_t length = bigEndian32(header);
    const std::string_view type(reinterpret_cast<const char*>(header + 4), 4);
    if (type == "IDAT" || type == "IEND" || length > (1u << 31)) {
      break;
    }
    if (type == "iCCP" || type == "sRGB") {
      chunks.hasProfile = true;
    }
    // The exact lengths also keep the data within its 32 bytes; a chunk of another length is
    // skipped like an unknown one.
    if ((type == "gAMA" && length == 4) || (type == "cHRM" && length == 32) || (type == "cICP" && length == 4)) {
      unsigned char data[32];
      if (!read(data, length)) {
        break;
      }
      if (type == "cICP") {
        chunks.codingPoints = PngColourChunks::CodingPoints{data[0], data[1], data[2], data[3]};
      } else if (type == "gAMA") {
        // Stored as an integer times 100000: 45455 gives 0.45455.
        chunks.gamma = bigEndian32(data) / 100000.0;
      } else {
        double v[8];
        for (int i = 0; i < 8; ++i) v[i] = bigEndian32(data + 4 * i) / 100000.0;
        chunks.chromaticities = PngColourChunks::Chromaticities{v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]};
      }
      offset += 4;  // CRC
    } else {
      // Past the data and the CRC: 17 bytes for an IHDR of 13. An offset beyond the file's end
      // makes the next header read fail, which ends the walk.
      offset += static_cast<off_t>(length) + 4;
    }
  }
  return chunks;
}

}  // namespace tessaline::codecs
