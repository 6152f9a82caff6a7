#include <algorithm>
#include <memory>
#include <optional>

#include "engine/compression_engine.h"
#include "platform/image_source.h"
#include "platform/imaging.h"

namespace tessaline::CompressionEngine {

platform::Image fullImage(const std::filesystem::path& url) {
  const std::string fileName = url.filename().string();
  std::unique_ptr<platform::ImageSource> source = platform::ImageSource::open(url);
  if (!source) {
    platform::clearImagingErrors();
    throw CompressionError::unreadable(fileName);
  }

  // Limits on the stored size, before a single pixel is decoded.
  const std::int64_t width = source->storedWidth();
  const std::int64_t height = source->storedHeight();
  const std::int64_t longest = std::max(width, height);
  if (longest < 1 || longest > maxStoredSide) {
    throw CompressionError::imageTooLarge();
  }
  if (static_cast<double>(width) * static_cast<double>(height) > static_cast<double>(maxPixelCount)) {
    throw CompressionError::imageTooLarge();
  }

  std::optional<platform::Image> image = source->decodeUpright();
  source.reset();
  if (!image) {
    platform::clearImagingErrors();
    throw CompressionError::unreadable(fileName);
  }
  return *image;
}

}  // namespace tessaline::CompressionEngine
