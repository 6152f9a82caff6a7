#include "platform/imaging/decoder_input.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string_view>

#include "platform/imaging/colour.h"
#include "platform/imaging/errors.h"

namespace tessaline::platform {

namespace {

int freeGlibMemory(void* memory, void*) {
  g_free(memory);
  return 0;
}

// The most of an input that is ever read into memory: more than the largest
// image within the engine's limits can need in any format (140 megapixels
// at 4 bytes, with room for headers, metadata and the LZW or RLE overhead
// of the worst encoder).
constexpr std::size_t largestReadInput = std::size_t{1} << 30;

// Reads a file's bytes through a window, so that walking its structure
// costs one read per 64 KB however small its parts.
class FileWindow {
 public:
  FileWindow(int fd, std::int64_t fileSize) : fd_(fd), fileSize_(fileSize) {}
  std::optional<std::uint8_t> at(std::int64_t offset) {
    if (offset < 0 || offset >= fileSize_) return std::nullopt;
    if (start_ < 0 || offset < start_ || offset >= start_ + static_cast<std::int64_t>(window_.size())) {
      window_.resize(windowSize);
      const ssize_t got = ::pread(fd_, window_.data(), window_.size(), static_cast<off_t>(offset));
      if (got <= 0) {
        start_ = -1;
        return std::nullopt;
      }
      window_.resize(static_cast<std::size_t>(got));
      start_ = offset;
    }
    return window_[static_cast<std::size_t>(offset - start_)];
  }
  // `count` (at most 4) bytes, little-endian.
  std::optional<std::uint32_t> littleEndian(std::int64_t offset, int count) {
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i) {
      const std::optional<std::uint8_t> byte = at(offset + i);
      if (!byte) return std::nullopt;
      value |= static_cast<std::uint32_t>(*byte) << (8 * i);
    }
    return value;
  }

 private:
  static constexpr std::size_t windowSize = 64 * 1024;
  int fd_;
  std::int64_t fileSize_;
  std::vector<std::uint8_t> window_;
  std::int64_t start_ = -1;
};

std::uint32_t littleEndian(const std::vector<std::uint8_t>& head, std::size_t offset, int bytes) {
  std::uint32_t value = 0;
  for (int i = 0; i < bytes; ++i) value |= static_cast<std::uint32_t>(head[offset + i]) << (8 * i);
  return value;
}

// The whole of a WebP file is its RIFF chunk, whose size the header gives.
std::int64_t webpBytes(const std::vector<std::uint8_t>& head) { return std::int64_t{8} + littleEndian(head, 4, 4); }

// The largest EXIF chunk passed to the WebP decoder, for its orientation.
constexpr std::int64_t maxWebpExifBytes = 64 * 1024;

// A PNG file as its decoder reads it: every chunk but the text chunks (tEXt,
// zTXt, iTXt), whose words no output carries and which libpng would keep in
// memory however many a file has. Read from the descriptor with pread,
// front to back, the way a pipe is read.
class PngWithoutText {
 public:
  explicit PngWithoutText(int fd) : fd_(fd) {}

  gint64 read(std::uint8_t* into, gint64 length) {
    gint64 filled = 0;
    while (filled < length) {
      if (passing_ == 0 && !nextPart()) break;
      const auto want = static_cast<std::size_t>(std::min(length - filled, passing_));
      const ssize_t got = ::pread(fd_, into + filled, want, static_cast<off_t>(offset_));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return -1;
      if (got == 0) {  // cut short: the decoder sees where
        ended_ = true;
        passing_ = 0;
        break;
      }
      filled += got;
      offset_ += got;
      passing_ -= got;
    }
    return filled;
  }

 private:
  // Moves on to the next bytes to pass: the signature, then each chunk in
  // turn but the text chunks, up to the end chunk.
  bool nextPart() {
    if (ended_) return false;
    if (offset_ == 0) {
      passing_ = 8;
      return true;
    }
    for (;;) {
      std::uint8_t header[8];
      std::size_t got = 0;
      while (got < sizeof header) {
        const ssize_t part = ::pread(fd_, header + got, sizeof header - got, static_cast<off_t>(offset_ + got));
        if (part < 0 && errno == EINTR) continue;
        if (part <= 0) break;
        got += static_cast<std::size_t>(part);
      }
      if (got < sizeof header) {
        // What is left of a file cut short is passed as it is.
        ended_ = got == 0;
        passing_ = static_cast<std::int64_t>(got);
        return got > 0;
      }
      const std::int64_t length = (std::int64_t{header[0]} << 24) | (std::int64_t{header[1]} << 16) |
                                  (std::int64_t{header[2]} << 8) | header[3];
      const std::string_view type(reinterpret_cast<const char*>(header + 4), 4);
      if (type == "tEXt" || type == "zTXt" || type == "iTXt") {
        offset_ += 12 + length;  // length, type, data and CRC
        continue;
      }
      passing_ = 12 + length;
      ended_ = type == "IEND";
      return true;
    }
  }

  int fd_;
  std::int64_t offset_ = 0;
  std::int64_t passing_ = 0;  // bytes from offset_ on that go to the decoder
  bool ended_ = false;        // nothing follows what is being passed
};

gint64 readPngWithoutText(VipsSourceCustom*, void* into, gint64 length, void* filter) {
  return static_cast<PngWithoutText*>(filter)->read(static_cast<std::uint8_t*>(into), length);
}

}  // namespace

std::int64_t piecesSize(const std::vector<Piece>& pieces) {
  std::int64_t size = 0;
  for (const Piece& piece : pieces) {
    size += piece.replacement.empty() ? piece.length : static_cast<std::int64_t>(piece.replacement.size());
  }
  return size;
}

// The first `needed` bytes of an input of `fileSize` bytes, `needed` being
// what its header says the format can use (at most the file).
std::vector<Piece> firstBytes(std::int64_t fileSize, std::int64_t needed) {
  return {Piece{0, std::max<std::int64_t>(std::min(needed, fileSize), 0), {}}};
}

// The pieces of an input, read into one buffer. A file that would need more
// than can be held fails as too large to process in memory; one that has
// become shorter than it was when opened fails as unreadable.
VipsBlobPtr readForDecoding(int fd, const std::vector<Piece>& pieces) {
  const auto size = static_cast<std::size_t>(piecesSize(pieces));
  if (size > largestReadInput) throw std::bad_alloc();
  GlibPtr<std::uint8_t> bytes(static_cast<std::uint8_t*>(g_try_malloc(std::max<std::size_t>(size, 1))));
  if (!bytes) throw std::bad_alloc();
  std::uint8_t* next = bytes.get();
  for (const Piece& piece : pieces) {
    if (!piece.replacement.empty()) {
      std::memcpy(next, piece.replacement.data(), piece.replacement.size());
      next += piece.replacement.size();
      continue;
    }
    const auto length = static_cast<std::size_t>(piece.length);
    std::size_t filled = 0;
    while (filled < length) {
      const ssize_t got = ::pread(fd, next + filled, length - filled, static_cast<off_t>(piece.offset + filled));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) throw ImagingError("the file could not be read, or changed while it was read");
      filled += static_cast<std::size_t>(got);
    }
    next += length;
  }
  VipsBlobPtr blob(vips_blob_new(freeGlibMemory, bytes.get(), size));
  bytes.release();  // the blob's now
  return blob;
}

// The chunks of a WebP file that its first image needs: the image data (and
// every animation frame), its alpha, the canvas and animation headers, an ICC
// profile up to maxProfileBytes and an EXIF chunk up to 64 KB. XMP, larger
// metadata and chunks of no known kind are left out, with the flags of the
// canvas header and the RIFF size rewritten to match. A file whose chunks
// can't be followed is left to the decoder as its RIFF size says.
std::vector<Piece> webpPieces(int fd, std::int64_t fileSize, const std::vector<std::uint8_t>& head) {
  const std::int64_t end = std::min(webpBytes(head), fileSize);
  const std::vector<Piece> whole = firstBytes(fileSize, webpBytes(head));
  FileWindow file(fd, fileSize);
  std::vector<Piece> pieces{Piece{0, 12, {}}};  // RIFF, its size, WEBP: rewritten below
  std::size_t canvasHeader = 0;                 // the piece of VP8X, when there is one
  std::uint8_t clearedFlags = 0;
  std::int64_t offset = 12;
  while (offset + 8 <= end) {
    std::string fourcc(4, '\0');
    for (int i = 0; i < 4; ++i) fourcc[i] = static_cast<char>(file.at(offset + i).value_or(0));
    const std::optional<std::uint32_t> size = file.littleEndian(offset + 4, 4);
    if (!size) return whole;
    const std::int64_t chunk = 8 + std::int64_t{*size} + (*size & 1);
    if (offset + chunk > end) return whole;  // cut short: the decoder says what it makes of that
    bool keep = fourcc == "VP8 " || fourcc == "VP8L" || fourcc == "ALPH" || fourcc == "ANIM" || fourcc == "ANMF";
    if (fourcc == "VP8X") {
      if (*size != 10 || pieces.size() != 1) return whole;
      keep = true;
    } else if (fourcc == "ICCP") {
      keep = *size <= maxProfileBytes;
      if (!keep) clearedFlags |= 0x20;
    } else if (fourcc == "EXIF") {
      keep = *size <= maxWebpExifBytes;
      if (!keep) clearedFlags |= 0x08;
    } else if (fourcc == "XMP ") {
      clearedFlags |= 0x04;
    }
    if (keep) {
      const bool rewritten = pieces.size() == 1 || pieces.size() - 1 == canvasHeader;  // RIFF and VP8X stand alone
      if (rewritten || pieces.back().offset + pieces.back().length != offset) {
        pieces.push_back(Piece{offset, chunk, {}});
      } else {
        pieces.back().length += chunk;
      }
      if (fourcc == "VP8X") canvasHeader = pieces.size() - 1;
    }
    offset += chunk;
  }
  if (offset != end) return whole;
  if (canvasHeader != 0) {
    std::string vp8x(18, '\0');
    for (int i = 0; i < 18; ++i) vp8x[i] = static_cast<char>(file.at(pieces[canvasHeader].offset + i).value_or(0));
    vp8x[8] = static_cast<char>(static_cast<std::uint8_t>(vp8x[8]) & ~clearedFlags);
    pieces[canvasHeader].replacement = vp8x;
  }
  const std::int64_t riffSize = piecesSize(pieces) - 8;
  std::string riff = "RIFF    WEBP";
  for (int i = 0; i < 4; ++i) riff[4 + i] = static_cast<char>((riffSize >> (8 * i)) & 0xFF);
  pieces.front().replacement = riff;
  return pieces;
}

// A GIF declares no length: its blocks are followed to the trailer, which
// ends the stream, and nothing after it is read. The blocks the first image
// needs are kept: the screen descriptor and colour table, the images and
// their graphic control extensions; comments, plain text and application
// extensions (loop counts, XMP) are left out. A stream whose blocks can't be
// followed (damaged, or cut short) is left to the decoder whole.
std::vector<Piece> gifPieces(int fd, std::int64_t fileSize) {
  const std::vector<Piece> whole = firstBytes(fileSize, fileSize);
  FileWindow file(fd, fileSize);
  const auto colourTable = [](std::uint8_t packed) { return (packed & 0x80) ? 3 << ((packed & 7) + 1) : 0; };
  const std::optional<std::uint8_t> screen = file.at(10);
  if (!screen) return whole;
  std::vector<Piece> pieces{Piece{0, 13 + colourTable(*screen), {}}};
  const auto keep = [&pieces](std::int64_t from, std::int64_t to) {
    if (pieces.back().offset + pieces.back().length == from) {
      pieces.back().length += to - from;
    } else {
      pieces.push_back(Piece{from, to - from, {}});
    }
  };
  std::int64_t offset = pieces.front().length;
  for (;;) {
    const std::optional<std::uint8_t> block = file.at(offset);
    if (!block) return whole;
    if (*block == 0x3B) {  // the trailer
      keep(offset, offset + 1);
      return pieces;
    }
    const std::int64_t start = offset;
    bool wanted = true;
    if (*block == 0x21) {
      const std::optional<std::uint8_t> label = file.at(offset + 1);
      if (!label) return whole;
      wanted = *label == 0xF9;
      offset += 2;  // extension introducer and label
    } else if (*block == 0x2C) {
      const std::optional<std::uint8_t> image = file.at(offset + 9);
      if (!image) return whole;
      offset += 10 + colourTable(*image) + 1;  // descriptor, colour table, LZW code size
    } else {
      return whole;
    }
    for (;;) {  // data sub-blocks, each led by its length, up to an empty one
      const std::optional<std::uint8_t> length = file.at(offset);
      if (!length) return whole;
      offset += 1 + *length;
      if (*length == 0) break;
    }
    if (wanted) keep(start, offset);
  }
}

// The size a BMP header declares: BITMAPCOREHEADER (16-bit sides) or any
// later info header (32-bit sides, a negative height meaning top-down).
std::optional<std::pair<std::int64_t, std::int64_t>> bmpSize(const std::vector<std::uint8_t>& head) {
  if (head.size() < 26) {
    return std::nullopt;
  }
  const auto le = [&head](std::size_t offset, int bytes) { return littleEndian(head, offset, bytes); };
  const std::uint32_t headerSize = le(14, 4);
  if (headerSize == 12) {
    return std::pair<std::int64_t, std::int64_t>{le(18, 2), le(20, 2)};
  }
  if (headerSize < 16 || head.size() < 26) {
    return std::nullopt;
  }
  const auto width = static_cast<std::int32_t>(le(18, 4));
  const auto height = static_cast<std::int32_t>(le(22, 4));
  return std::pair<std::int64_t, std::int64_t>{std::abs(std::int64_t{width}), std::abs(std::int64_t{height})};
}

// The most of a BMP file that its decoder can use: everything up to the
// pixel data, and the pixel data of the declared size and depth, however
// stored. Anything after that is never looked at. A header this can't make
// out leaves the decoder the whole file.
std::int64_t bmpBytes(const std::vector<std::uint8_t>& head) {
  constexpr std::int64_t wholeFile = std::numeric_limits<std::int64_t>::max();
  if (head.size() < 38) return wholeFile;
  const std::int64_t pixelOffset = littleEndian(head, 10, 4);
  const std::uint32_t headerSize = littleEndian(head, 14, 4);
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::int64_t bitsPerPixel = 0;
  if (headerSize == 12) {
    width = littleEndian(head, 18, 2);
    height = littleEndian(head, 20, 2);
    bitsPerPixel = littleEndian(head, 24, 2);
  } else {
    width = std::abs(std::int64_t{static_cast<std::int32_t>(littleEndian(head, 18, 4))});
    height = std::abs(std::int64_t{static_cast<std::int32_t>(littleEndian(head, 22, 4))});
    bitsPerPixel = littleEndian(head, 28, 2);
    const std::uint32_t compression = headerSize >= 20 ? littleEndian(head, 30, 4) : 0;
    if (compression == 4 || compression == 5) {
      // An embedded JPEG or PNG stream of the size the header gives.
      const std::uint32_t imageSize = headerSize >= 24 ? littleEndian(head, 34, 4) : 0;
      return imageSize > 0 ? pixelOffset + imageSize : wholeFile;
    }
  }
  // Sides beyond the engine's limits never get this far; the clamp only
  // keeps the products in range.
  width = std::min<std::int64_t>(width, std::int64_t{1} << 20);
  height = std::min<std::int64_t>(height, std::int64_t{1} << 20);
  // Rows padded to four bytes; run-length coding takes at most two bytes a
  // pixel and four for each row's end.
  const std::int64_t stride = (width * std::clamp<std::int64_t>(bitsPerPixel, 1, 64) + 31) / 32 * 4;
  const std::int64_t rle = 2 * width + 4;
  return pixelOffset + std::max(stride, rle) * height + 2;
}

// A libvips source of the PNG file open at `fd`, its text chunks left out.
vips::VSource pngWithoutText(int fd) {
  vips::VSource source(reinterpret_cast<::VipsSource*>(vips_source_custom_new()), vips::STEAL);
  auto filter = std::make_unique<PngWithoutText>(fd);
  g_signal_connect(source.get_source(), "read", G_CALLBACK(readPngWithoutText), filter.get());
  g_object_set_data_full(G_OBJECT(source.get_source()), "tessaline-png-without-text", filter.release(),
                         [](gpointer owned) { delete static_cast<PngWithoutText*>(owned); });
  return source;
}

}  // namespace tessaline::platform
