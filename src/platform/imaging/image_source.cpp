#include "platform/imaging/image_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include <vips/vips8>

#include "platform/imaging/colour.h"
#include "platform/imaging/handles.h"
#include "platform/imaging/jpeg_reader.h"
#include "platform/imaging/vips_image.h"
#include "platform/imaging/vips_support.h"
#include "platform/os/paths.h"

namespace tessaline::platform {

namespace {

using vips::VImage;

// Enough of a file's first bytes for every signature and the BMP header.
constexpr std::size_t headSize = 64;

bool startsWith(const std::vector<std::uint8_t>& head, std::string_view prefix, std::size_t offset = 0) {
  return head.size() >= offset + prefix.size() && std::memcmp(head.data() + offset, prefix.data(), prefix.size()) == 0;
}

// ISO-BMFF files of the HEIF family (HEIC and AVIF included): an ftyp box
// first whose major or a compatible brand is one of these.
bool isHeifFamily(const std::vector<std::uint8_t>& head) {
  if (!startsWith(head, "ftyp", 4)) {
    return false;
  }
  constexpr std::array<std::string_view, 12> brands = {"heic", "heix", "heim", "heis", "hevc", "hevx",
                                                       "hevm", "hevs", "mif1", "msf1", "avif", "avis"};
  const std::size_t boxSize = (std::size_t{head[0]} << 24) | (std::size_t{head[1]} << 16) |
                              (std::size_t{head[2]} << 8) | std::size_t{head[3]};
  const std::size_t end = std::min(boxSize, head.size());
  for (std::size_t offset = 8; offset + 4 <= end; offset += 4) {
    if (offset == 12) {
      continue;  // minor version
    }
    const std::string_view brand(reinterpret_cast<const char*>(head.data() + offset), 4);
    for (std::string_view known : brands) {
      if (brand == known) {
        return true;
      }
    }
  }
  return false;
}

std::optional<ImageFileType> typeOfContent(const std::vector<std::uint8_t>& head) {
  if (startsWith(head, "\xFF\xD8\xFF")) return ImageFileType::jpeg;
  if (startsWith(head, "\x89PNG\r\n\x1A\n")) return ImageFileType::png;
  if (startsWith(head, "GIF87a") || startsWith(head, "GIF89a")) return ImageFileType::gif;
  if (startsWith(head, std::string_view("II*\0", 4)) || startsWith(head, std::string_view("MM\0*", 4)) ||
      startsWith(head, std::string_view("II+\0", 4)) || startsWith(head, std::string_view("MM\0+", 4))) {
    return ImageFileType::tiff;
  }
  if (startsWith(head, "RIFF") && startsWith(head, "WEBP", 8)) return ImageFileType::webp;
  if (isHeifFamily(head)) return ImageFileType::heif;
  if (startsWith(head, "BM")) return ImageFileType::bmp;
  return std::nullopt;
}

// An input opened for reading, or closed when it is not a regular file. A
// FIFO or a device named like an image is never read: reading one could wait
// forever (hence O_NONBLOCK, which makes no difference to a regular file).
FileDescriptor openInput(const std::filesystem::path& path, std::int64_t& size) {
  FileDescriptor file = openPath(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  struct stat info {};
  if (!file || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return FileDescriptor();
  size = info.st_size;
  return file;
}

// Reads up to `count` bytes from the start of the file into `into`; fewer
// only at its end. Nothing when a read fails.
std::optional<std::size_t> readStart(int fd, std::uint8_t* into, std::size_t count) {
  std::size_t filled = 0;
  while (filled < count) {
    const ssize_t got = ::pread(fd, into + filled, count - filled, static_cast<off_t>(filled));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  return filled;
}

// The file's first bytes, at most `count`; empty when it can't be read.
std::vector<std::uint8_t> readHead(int fd, std::size_t count) {
  std::vector<std::uint8_t> head(count);
  head.resize(readStart(fd, head.data(), count).value_or(0));
  return head;
}

int freeGlibMemory(void* memory, void*) {
  g_free(memory);
  return 0;
}

// The most of an input that is ever read into memory: more than the largest
// image within the engine's limits can need in any format (140 megapixels
// at 4 bytes, with room for headers, metadata and the LZW or RLE overhead
// of the worst encoder).
constexpr std::size_t largestReadInput = std::size_t{1} << 30;

// The first `needed` bytes of an input of `fileSize` bytes, `needed` being
// what its header says the format can use (at most the file). A file that
// would need more than can be held fails as too large to process in memory;
// one that has become shorter than it was when opened fails as unreadable.
VipsBlobPtr readForDecoding(int fd, std::int64_t fileSize, std::int64_t needed) {
  const auto size = static_cast<std::size_t>(std::max<std::int64_t>(std::min(needed, fileSize), 0));
  if (size > largestReadInput) throw std::bad_alloc();
  GlibPtr<std::uint8_t> bytes(static_cast<std::uint8_t*>(g_try_malloc(std::max<std::size_t>(size, 1))));
  if (!bytes) throw std::bad_alloc();
  if (readStart(fd, bytes.get(), size) != size) {
    throw ImagingError("the file could not be read, or changed while it was read");
  }
  VipsBlobPtr blob(vips_blob_new(freeGlibMemory, bytes.get(), size));
  bytes.release();  // the blob's now
  return blob;
}

std::uint32_t littleEndian(const std::vector<std::uint8_t>& head, std::size_t offset, int bytes) {
  std::uint32_t value = 0;
  for (int i = 0; i < bytes; ++i) value |= static_cast<std::uint32_t>(head[offset + i]) << (8 * i);
  return value;
}

// The whole of a WebP file is its RIFF chunk, whose size the header gives.
std::int64_t webpBytes(const std::vector<std::uint8_t>& head) {
  return std::int64_t{8} + littleEndian(head, 4, 4);
}

// A GIF declares no length: its blocks are followed to the trailer, which
// ends the stream, and nothing after it is read. A stream whose blocks can't
// be followed (damaged, or cut short) is left to the decoder whole.
std::int64_t gifBytes(int fd, std::int64_t fileSize) {
  constexpr std::int64_t windowSize = 64 * 1024;
  std::vector<std::uint8_t> window;
  std::int64_t windowStart = -1;
  const auto at = [&](std::int64_t offset) -> std::optional<std::uint8_t> {
    if (offset >= fileSize) return std::nullopt;
    if (windowStart < 0 || offset < windowStart || offset >= windowStart + static_cast<std::int64_t>(window.size())) {
      window.resize(windowSize);
      const ssize_t got = ::pread(fd, window.data(), window.size(), static_cast<off_t>(offset));
      if (got <= 0) return std::nullopt;
      window.resize(static_cast<std::size_t>(got));
      windowStart = offset;
    }
    return window[static_cast<std::size_t>(offset - windowStart)];
  };
  const auto colourTable = [](std::uint8_t packed) { return (packed & 0x80) ? 3 << ((packed & 7) + 1) : 0; };
  const std::optional<std::uint8_t> screen = at(10);
  if (!screen) return fileSize;
  std::int64_t offset = 13 + colourTable(*screen);
  while (offset <= static_cast<std::int64_t>(largestReadInput)) {
    const std::optional<std::uint8_t> block = at(offset);
    if (!block) return fileSize;
    if (*block == 0x3B) return offset + 1;  // the trailer
    if (*block == 0x21) {
      offset += 2;  // extension introducer and label
    } else if (*block == 0x2C) {
      const std::optional<std::uint8_t> image = at(offset + 9);
      if (!image) return fileSize;
      offset += 10 + colourTable(*image) + 1;  // descriptor, colour table, LZW code size
    } else {
      return fileSize;
    }
    for (;;) {  // data sub-blocks, each led by its length, up to an empty one
      const std::optional<std::uint8_t> length = at(offset);
      if (!length) return fileSize;
      offset += 1 + *length;
      if (*length == 0) break;
    }
  }
  return offset;
}

int orientationOf(const VImage& image) {
  if (vips_image_get_typeof(image.get_image(), VIPS_META_ORIENTATION) == 0) {
    return 1;
  }
  const int orientation = image.get_int(VIPS_META_ORIENTATION);
  return orientation >= 1 && orientation <= 8 ? orientation : 1;
}

// A PNG whose cICP chunk names honoured coding points, or that has no ICC
// profile, sRGB or cICP chunk but a gAMA or cHRM chunk describing other
// colours than sRGB's, is converted to sRGB by what they say, as browsers
// draw it; an RGB image in wider primaries than sRGB's keeps them, with the
// profile that describes them. Everything else is returned as it is.
VImage withPngColourChunks(VImage decoded, int file) {
  const bool grey = decoded.bands() < 3;
  PngColourChunks chunks = codecs::readPngColourChunks(file);
  // The decoder reads iCCP; an sRGB chunk alone leaves no profile.
  chunks.hasProfile = chunks.hasProfile || !iccProfile(decoded).empty();
  const std::optional<PngChunkProfile> profile = profileForPngChunks(chunks, grey);
  if (!profile) {
    return decoded;
  }
  vips_image_set_blob_copy(decoded.get_image(), VIPS_META_ICC_NAME, profile->icc.data(), profile->icc.size());
  if (profile->widerThanSrgb) {
    return decoded;
  }
  const int depth = decoded.format() == VIPS_FORMAT_USHORT ? 16 : 8;
  VImage srgb = convertToSrgb(decoded, "srgb", false, depth);
  return inOwnMemory(srgb);
}

// Applies an EXIF orientation to a decoded memory image.
VImage upright(VImage image, int orientation) {
  if (orientation == 1) {
    vips_image_remove(image.get_image(), VIPS_META_ORIENTATION);
    return image;
  }
  image.set(VIPS_META_ORIENTATION, orientation);
  return inOwnMemory(image.autorot());
}

class JpegSource final : public ImageSource {
 public:
  explicit JpegSource(std::unique_ptr<JpegReader> reader)
      : ImageSource(ImageFileType::jpeg, reader->width(), reader->height(), reader->components()),
        reader_(std::move(reader)) {}

  Image decodeUpright() override {
    std::optional<Image> stored = reader_->decode();
    const int orientation = reader_->orientation();
    reader_.reset();
    if (!stored) {
      clearImagingErrors();
      throw ImagingError("the JPEG data could not be decoded");
    }
    return guardVips([&] { return wrapVips(upright(vipsImage(*stored), orientation)); });
  }

 private:
  std::unique_ptr<JpegReader> reader_;
};

vips::VOption* loadOptions();

// Any other format, decoded by libvips. PNG, TIFF and HEIF are read by their
// loaders as they go; WebP and GIF loaders would map a file into memory,
// where a file cut short under the run ends the process with SIGBUS, so
// they, like BMP, are handed the bytes read beforehand.
class VipsSource final : public ImageSource {
 public:
  VipsSource(ImageFileType type, VImage lazy, FileDescriptor file)
      : ImageSource(type, lazy.width(), lazy.height(),
                    std::int64_t{lazy.bands()} * static_cast<std::int64_t>(vips_format_sizeof(lazy.format()))),
        lazy_(std::move(lazy)),
        file_(std::move(file)) {}
  // A source whose loader is started only when decoding, its size and
  // layout read from the header by the platform itself.
  VipsSource(ImageFileType type, std::int64_t width, std::int64_t height, std::int64_t pixelBytes,
             FileDescriptor file, std::int64_t fileSize, std::int64_t needed)
      : ImageSource(type, width, height, pixelBytes), file_(std::move(file)), fileSize_(fileSize), needed_(needed) {}

  Image decodeUpright() override {
    return guardLibraries([&] { return wrapVips(decode()); });
  }

 private:
  VImage decode() {
    VImage lazy = lazy_.get_image() ? std::move(lazy_) : loadBmp();
    VImage decoded = inOwnMemory(lazy);
    // Some loaders' metadata points into memory that goes away with the
    // loader, so the profile is copied out and the rest dropped before the
    // loader is released.
    const int orientation = orientationOf(decoded);
    const std::string profile(iccProfile(decoded));
    stripMetadata(decoded, false);
    if (!profile.empty()) {
      vips_image_set_blob_copy(decoded.get_image(), VIPS_META_ICC_NAME, profile.data(), profile.size());
    }
    lazy = VImage();
    if (type() == ImageFileType::png) {
      decoded = withPngColourChunks(decoded, file_.get());
    }
    if (type() == ImageFileType::heif) {
      // libheif applies the file's rotation and mirroring itself; an EXIF
      // orientation in the same file describes the same turn again.
      return decoded;
    }
    return upright(decoded, orientation);
  }

  // libvips reads BMP only through ImageMagick. It is handed the bytes of a
  // file whose signature was checked, never a file name, so ImageMagick's
  // own format guessing has nothing to choose from.
  VImage loadBmp() {
    const VipsBlobPtr blob = readForDecoding(file_.get(), fileSize_, needed_);
    return VImage::magickload_buffer(blob.get(), loadOptions()->set("n", 1));
  }

  VImage lazy_;
  FileDescriptor file_;
  std::int64_t fileSize_ = 0;
  std::int64_t needed_ = 0;
};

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

vips::VOption* loadOptions() {
  // Truncated data fails; damage that the decoder can work around doesn't.
  return VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL)->set("fail_on", VIPS_FAIL_ON_TRUNCATED);
}

// The header of a file of any format but JPEG and BMP, its pixels left for
// later.
VImage openLazily(ImageFileType type, const FileDescriptor& file, std::int64_t fileSize,
                  const std::vector<std::uint8_t>& head) {
  const auto fromBytes = [&](std::int64_t needed, auto load) {
    const VipsBlobPtr blob = readForDecoding(file.get(), fileSize, needed);
    return load(blob.get());
  };
  switch (type) {
    case ImageFileType::png:
      return VImage::pngload_source(vips::VSource::new_from_descriptor(file.get()), loadOptions());
    case ImageFileType::tiff:
      return VImage::tiffload_source(vips::VSource::new_from_descriptor(file.get()), loadOptions()->set("n", 1));
    case ImageFileType::heif:
      return VImage::heifload_source(vips::VSource::new_from_descriptor(file.get()),
                                     loadOptions()->set("thumbnail", false));
    case ImageFileType::webp:
      return fromBytes(webpBytes(head),
                       [](VipsBlob* blob) { return VImage::webpload_buffer(blob, loadOptions()->set("n", 1)); });
    case ImageFileType::gif:
      return fromBytes(gifBytes(file.get(), fileSize),
                       [](VipsBlob* blob) { return VImage::gifload_buffer(blob, loadOptions()->set("n", 1)); });
    case ImageFileType::jpeg:
    case ImageFileType::bmp:
      break;
  }
  throw vips::VError("no loader");
}

}  // namespace

std::optional<ImageFileType> imageFileType(const std::filesystem::path& path) {
  std::int64_t size = 0;
  const FileDescriptor file = openInput(path, size);
  if (!file) return std::nullopt;
  return typeOfContent(readHead(file.get(), headSize));
}

std::unique_ptr<ImageSource> ImageSource::open(const std::filesystem::path& path) {
  std::int64_t fileSize = 0;
  FileDescriptor file = openInput(path, fileSize);
  if (!file) {
    throw ImagingError("not a readable regular file");
  }
  const std::vector<std::uint8_t> head = readHead(file.get(), headSize);
  const std::optional<ImageFileType> type = typeOfContent(head);
  if (!type) {
    throw ImagingError("no decoder for the file");
  }
  if (*type == ImageFileType::jpeg) {
    std::unique_ptr<JpegReader> reader = JpegReader::open(file.get());
    if (!reader) {
      clearImagingErrors();
      throw ImagingError("unreadable JPEG header");
    }
    return std::make_unique<JpegSource>(std::move(reader));
  }
  if (*type == ImageFileType::bmp) {
    // ImageMagick decodes a BMP whole even when asked only for its header,
    // so the size limits are checked on the platform's own reading of it.
    const std::optional<std::pair<std::int64_t, std::int64_t>> size = bmpSize(head);
    if (!size) {
      throw ImagingError("unreadable BMP header");
    }
    // ImageMagick hands over 8-bit RGB or RGBA.
    return std::make_unique<VipsSource>(*type, size->first, size->second, 4, std::move(file), fileSize, bmpBytes(head));
  }
  VImage lazy = guardVips([&] { return openLazily(*type, file, fileSize, head); });
  return std::make_unique<VipsSource>(*type, std::move(lazy), std::move(file));
}

}  // namespace tessaline::platform
