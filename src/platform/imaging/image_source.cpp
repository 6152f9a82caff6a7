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
#include "platform/imaging/decoder_input.h"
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
  const std::size_t boxSize =
      (std::size_t{head[0]} << 24) | (std::size_t{head[1]} << 16) | (std::size_t{head[2]} << 8) | std::size_t{head[3]};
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
      : ImageSource(ImageFileType::jpeg, reader->width(), reader->height(), reader->components(), reader->heldBytes()),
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
  VipsSource(ImageFileType type, VImage lazy, FileDescriptor file, std::int64_t heldBytes)
      : ImageSource(type, lazy.width(), lazy.height(),
                    std::int64_t{lazy.bands()} * static_cast<std::int64_t>(vips_format_sizeof(lazy.format())),
                    heldBytes + static_cast<std::int64_t>(iccProfile(lazy).size())),
        lazy_(std::move(lazy)),
        file_(std::move(file)) {}
  // A source whose loader is started only when decoding, its size and
  // layout read from the header by the platform itself.
  VipsSource(ImageFileType type, std::int64_t width, std::int64_t height, std::int64_t pixelBytes, FileDescriptor file,
             std::vector<Piece> pieces, std::int64_t heldBytes)
      : ImageSource(type, width, height, pixelBytes, heldBytes), file_(std::move(file)), pieces_(std::move(pieces)) {}

  Image decodeUpright() override {
    return guardLibraries([&] { return wrapVips(decode()); });
  }

 private:
  VImage decode() {
    VImage lazy = lazy_.get_image() ? std::move(lazy_) : loadBmp();
    VImage decoded = inOwnMemory(lazy);
    if ((decoded.interpretation() == VIPS_INTERPRETATION_B_W ||
         decoded.interpretation() == VIPS_INTERPRETATION_GREY16) &&
        decoded.bands() > 2) {
      // Grey stored with more samples than grey and alpha (a TIFF of three
      // MinIsBlack samples): the file declares nothing of the others, and
      // the picture is the grey.
      decoded = inOwnMemory(decoded.extract_band(0));
    }
    // Some loaders' metadata points into memory that goes away with the
    // loader, so the profile is copied out and the rest dropped before the
    // loader is released. A profile that can't be used counts as absent.
    const int orientation = orientationOf(decoded);
    std::string profile(iccProfile(decoded));
    if (!usableProfile(profile)) profile.clear();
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
    const VipsBlobPtr blob = readForDecoding(file_.get(), pieces_);
    return VImage::magickload_buffer(blob.get(), loadOptions()->set("n", 1));
  }

  VImage lazy_;
  FileDescriptor file_;
  std::vector<Piece> pieces_;
};

vips::VOption* loadOptions() {
  // Truncated data fails; damage that the decoder can work around doesn't.
  return VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL)->set("fail_on", VIPS_FAIL_ON_TRUNCATED);
}

// The header of a file of any format but JPEG and BMP, its pixels left for
// later.
VImage openLazily(ImageFileType type, const FileDescriptor& file, std::int64_t fileSize,
                  const std::vector<std::uint8_t>& head, std::int64_t& heldBytes) {
  const auto fromBytes = [&](const std::vector<Piece>& pieces, auto load) {
    const VipsBlobPtr blob = readForDecoding(file.get(), pieces);
    heldBytes = piecesSize(pieces);
    return load(blob.get());
  };
  switch (type) {
    case ImageFileType::png:
      return VImage::pngload_source(pngWithoutText(file.get()), loadOptions());
    case ImageFileType::tiff:
      return VImage::tiffload_source(vips::VSource::new_from_descriptor(file.get()), loadOptions()->set("n", 1));
    case ImageFileType::heif:
      return VImage::heifload_source(vips::VSource::new_from_descriptor(file.get()),
                                     loadOptions()->set("thumbnail", false));
    case ImageFileType::webp:
      return fromBytes(webpPieces(file.get(), fileSize, head),
                       [](VipsBlob* blob) { return VImage::webpload_buffer(blob, loadOptions()->set("n", 1)); });
    case ImageFileType::gif:
      return fromBytes(gifPieces(file.get(), fileSize),
                       [](VipsBlob* blob) { return VImage::gifload_buffer(blob, loadOptions()->set("n", 1)); });
    case ImageFileType::jpeg:
    case ImageFileType::bmp:
      break;
  }
  throw ImagingError("no loader");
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
    // ImageMagick hands over 8-bit RGB or RGBA, from a pixel cache of four
    // 16-bit samples a pixel, beside the file's bytes.
    std::vector<Piece> pieces = firstBytes(fileSize, bmpBytes(head));
    const std::int64_t held = piecesSize(pieces) + size->first * size->second * 8;
    return std::make_unique<VipsSource>(*type, size->first, size->second, 4, std::move(file), std::move(pieces), held);
  }
  std::int64_t held = 0;
  VImage lazy = guardVips([&] { return openLazily(*type, file, fileSize, head, held); });
  return std::make_unique<VipsSource>(*type, std::move(lazy), std::move(file), held);
}

}  // namespace tessaline::platform
