#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "platform/imaging/image.h"

namespace tessaline::platform {

// The decoders the platform has. A file's first bytes choose one of them;
// nothing else ever parses an input.
enum class ImageFileType { jpeg, png, gif, tiff, webp, heif, bmp };

// The decoder for a file's content, or nothing when no decoder claims it or
// the file can't be read.
std::optional<ImageFileType> imageFileType(const std::filesystem::path& path);

// One input file opened for decoding: its stored size is known, no pixel has
// been decoded yet.
class ImageSource {
 public:
  // Throws ImagingError when the file can't be opened or no decoder accepts
  // its header.
  static std::unique_ptr<ImageSource> open(const std::filesystem::path& path);
  virtual ~ImageSource() = default;

  ImageFileType type() const { return type_; }
  // The first image's stored size, before orientation.
  std::int64_t storedWidth() const { return width_; }
  std::int64_t storedHeight() const { return height_; }
  // Bytes per pixel of the decoded bitmap, as the header tells: bands times
  // bytes per sample (16-bit PNG and TIFF files take two per sample).
  std::int64_t decodedPixelBytes() const { return pixelBytes_; }
  // The memory that decoding the file holds beside its bitmap and the copy
  // turned upright, as the file decides it: libjpeg's whole-image
  // coefficient arrays for a progressive JPEG, the bytes of a file that its
  // decoder needs in memory at once, ImageMagick's pixel cache, the ICC
  // profile.
  std::int64_t heldBytes() const { return heldBytes_; }

  // The first image, every pixel decoded into memory at full size and turned
  // upright by the orientation the file records. Throws ImagingError when
  // the data is truncated or can't be decoded. Call once.
  virtual Image decodeUpright() = 0;

 protected:
  ImageSource(ImageFileType type, std::int64_t width, std::int64_t height, std::int64_t pixelBytes,
              std::int64_t heldBytes)
      : type_(type), width_(width), height_(height), pixelBytes_(pixelBytes), heldBytes_(heldBytes) {}

 private:
  ImageFileType type_;
  std::int64_t width_;
  std::int64_t height_;
  std::int64_t pixelBytes_;
  std::int64_t heldBytes_;
};

}  // namespace tessaline::platform
