#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <vips/vips8>

#include "platform/imaging/handles.h"

// What of an input file a decoder is handed: the parts its first image needs,
// followed through the file's own structure, and no more.
namespace tessaline::platform {

// A part of the bytes handed to a decoder: a stretch of the file, or bytes
// of our own (a header rewritten for the parts left out).
struct Piece {
  std::int64_t offset = 0;
  std::int64_t length = 0;
  std::string replacement;  // used instead of the file when not empty
};

// The bytes the pieces add up to.
std::int64_t piecesSize(const std::vector<Piece>& pieces);

// The first `needed` bytes of an input of `fileSize` bytes, `needed` being
// what its header says the format can use (at most the file).
std::vector<Piece> firstBytes(std::int64_t fileSize, std::int64_t needed);

// The pieces of an input, read into one buffer. A file that would need more
// than can be held fails as too large to process in memory (std::bad_alloc);
// one that has become shorter than it was when opened fails as unreadable
// (ImagingError).
VipsBlobPtr readForDecoding(int fd, const std::vector<Piece>& pieces);

// The pieces of a WebP file that its first image needs (`head`: its first
// bytes).
std::vector<Piece> webpPieces(int fd, std::int64_t fileSize, const std::vector<std::uint8_t>& head);

// The pieces of a GIF stream up to its trailer that its first image needs.
std::vector<Piece> gifPieces(int fd, std::int64_t fileSize);

// The width and height a BMP header (`head`) declares.
std::optional<std::pair<std::int64_t, std::int64_t>> bmpSize(const std::vector<std::uint8_t>& head);

// The most of a BMP file that its decoder can use.
std::int64_t bmpBytes(const std::vector<std::uint8_t>& head);

// A libvips source of the PNG file open at `fd`, its text chunks left out.
vips::VSource pngWithoutText(int fd);

}  // namespace tessaline::platform
