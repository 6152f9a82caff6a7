#include "platform/imaging/image_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <vips/vips8>

#include "platform/imaging/colour.h"
#include "platform/imaging/handles.h"
#include "platform/imaging/jpeg_reader.h"
#include "platform/imaging/vips_image.h"
#include "platform/imaging/vips_support.h"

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

// The first `count` bytes of a regular file; nothing for anything else. A
// FIFO or a device named like an image is never opened for blocking reads:
// reading one could wait forever.
std::vector<std::uint8_t> readHead(const std::filesystem::path& path, std::size_t count) {
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!file) {
    return {};
  }
  const int fd = file.get();
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    return {};
  }
  std::vector<std::uint8_t> head(count);
  std::size_t filled = 0;
  while (filled < count) {
    const ssize_t got = ::read(fd, head.data() + filled, count - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return {};
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  head.resize(filled);
  return head;
}

std::optional<std::vector<char>> readWhole(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    return std::nullopt;
  }
  std::vector<char> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  if (file.bad()) {
    return std::nullopt;
  }
  return bytes;
}

int orientationOf(const VImage& image) {
  if (vips_image_get_typeof(image.get_image(), VIPS_META_ORIENTATION) == 0) {
    return 1;
  }
  const int orientation = image.get_int(VIPS_META_ORIENTATION);
  return orientation >= 1 && orientation <= 8 ? orientation : 1;
}

// A PNG without an ICC profile or sRGB chunk whose gAMA or cHRM chunk
// describes other colours than sRGB's is converted to sRGB by what they say,
// as browsers draw it. Everything else is returned as it is.
VImage withPngGamma(VImage decoded, const std::filesystem::path& path) {
  const bool grey = decoded.bands() < 3;
  const std::optional<std::string> profile = profileForPngChunks(readPngColourChunks(path.string()), grey);
  if (!profile) {
    return decoded;
  }
  vips_image_set_blob_copy(decoded.get_image(), VIPS_META_ICC_NAME, profile->data(), profile->size());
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

VImage openLazily(ImageFileType type, const std::filesystem::path& path);

class VipsSource final : public ImageSource {
 public:
  VipsSource(ImageFileType type, VImage lazy, std::filesystem::path path)
      : ImageSource(type, lazy.width(), lazy.height(),
                    std::int64_t{lazy.bands()} * static_cast<std::int64_t>(vips_format_sizeof(lazy.format()))),
        lazy_(std::move(lazy)),
        path_(std::move(path)) {}
  // A source whose loader is started only when decoding, its size and
  // layout read from the header by the platform itself.
  VipsSource(ImageFileType type, std::int64_t width, std::int64_t height, std::int64_t pixelBytes,
             std::filesystem::path path)
      : ImageSource(type, width, height, pixelBytes), path_(std::move(path)) {}

  Image decodeUpright() override {
    return guardLibraries([&] { return wrapVips(decode()); });
  }

 private:
  VImage decode() {
    VImage lazy = lazy_.get_image() ? std::move(lazy_) : openLazily(type(), path_);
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
    if (type() == ImageFileType::png && profile.empty()) {
      decoded = withPngGamma(decoded, path_);
    }
    if (type() == ImageFileType::heif) {
      // libheif applies the file's rotation and mirroring itself; an EXIF
      // orientation in the same file describes the same turn again.
      return decoded;
    }
    return upright(decoded, orientation);
  }

  VImage lazy_;
  std::filesystem::path path_;
};

// The size a BMP header declares: BITMAPCOREHEADER (16-bit sides) or any
// later info header (32-bit sides, a negative height meaning top-down).
std::optional<std::pair<std::int64_t, std::int64_t>> bmpSize(const std::vector<std::uint8_t>& head) {
  if (head.size() < 26) {
    return std::nullopt;
  }
  const auto le = [&head](std::size_t offset, int bytes) {
    std::uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= static_cast<std::uint32_t>(head[offset + i]) << (8 * i);
    return value;
  };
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

vips::VOption* loadOptions() {
  // Truncated data fails; damage that the decoder can work around doesn't.
  return VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL)->set("fail_on", VIPS_FAIL_ON_TRUNCATED);
}

VImage openLazily(ImageFileType type, const std::filesystem::path& path) {
  const char* name = path.c_str();
  switch (type) {
    case ImageFileType::png:
      return VImage::pngload(name, loadOptions());
    case ImageFileType::gif:
      return VImage::gifload(name, loadOptions()->set("n", 1));
    case ImageFileType::tiff:
      return VImage::tiffload(name, loadOptions()->set("n", 1));
    case ImageFileType::webp:
      return VImage::webpload(name, loadOptions()->set("n", 1));
    case ImageFileType::heif:
      return VImage::heifload(name, loadOptions()->set("thumbnail", false));
    case ImageFileType::bmp: {
      // libvips reads BMP only through ImageMagick. It is handed the bytes
      // of a file whose signature was checked, never a file name, so
      // ImageMagick's own format guessing has nothing to choose from.
      std::optional<std::vector<char>> bytes = readWhole(path);
      if (!bytes) {
        throw vips::VError("unreadable file");
      }
      const VipsBlobPtr blob(vips_blob_copy(bytes->data(), bytes->size()));
      return VImage::magickload_buffer(blob.get(), loadOptions()->set("n", 1));
    }
    case ImageFileType::jpeg:
      break;
  }
  throw vips::VError("no loader");
}

}  // namespace

std::optional<ImageFileType> imageFileType(const std::filesystem::path& path) {
  return typeOfContent(readHead(path, headSize));
}

std::unique_ptr<ImageSource> ImageSource::open(const std::filesystem::path& path) {
  const std::vector<std::uint8_t> head = readHead(path, headSize);
  const std::optional<ImageFileType> type = typeOfContent(head);
  if (!type) {
    throw ImagingError("no decoder for the file");
  }
  if (*type == ImageFileType::jpeg) {
    std::unique_ptr<JpegReader> reader = JpegReader::open(path);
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
    return std::make_unique<VipsSource>(*type, size->first, size->second, 4, path);
  }
  VImage lazy = guardVips([&] { return openLazily(*type, path); });
  return std::make_unique<VipsSource>(*type, std::move(lazy), path);
}

}  // namespace tessaline::platform
