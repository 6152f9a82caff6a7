/*
 * Opens a file as an ImageSource and either reports its header figures or decodes it. Both paths
 * read the stored size before any pixel, but failure differs: storedLayout answers with nothing,
 * while fullImage throws a CompressionError.
 */
#include <algorithm>
#include <memory>

#include "engine/compression_engine.h"
#include "platform/imaging/errors.h"
#include "platform/imaging/image_source.h"

namespace tessaline::CompressionEngine {

std::optional<StoredLayout> storedLayout(const std::filesystem::path& url) {
  try {
    const std::unique_ptr<platform::ImageSource> source = platform::ImageSource::open(url);
    return StoredLayout{source->storedWidth(), source->storedHeight(), source->decodedPixelBytes(),
                        source->heldBytes()};
  } catch (const std::exception&) {  // ImagingError, or no memory
    return std::nullopt;
  }
}

platform::Image fullImage(const std::filesystem::path& url) {
  const std::string fileName = url.filename().string();
  try {
    std::unique_ptr<platform::ImageSource> source = platform::ImageSource::open(url);

    // Limits on the stored size, before a single pixel is decoded.
    const std::int64_t width = source->storedWidth();
    const std::int64_t height = source->storedHeight();
    const std::int64_t longest = std::max(width, height);
    // Both limits are needed: 12,000 x 12,000 passes the side limit, yet its 144 million pixels
    // exceed maxPixelCount.
    if (longest < 1 || longest > maxStoredSide || exceedsPixelLimit(width, height)) {
      // Passes the handler below, which catches ImagingError only, so the user is told of the size
      // and not of an unreadable file.
      throw CompressionError::imageTooLarge();
    }
    return source->decodeUpright();
  } catch (const platform::ImagingError&) {
    throw CompressionError::unreadable(fileName);
  }
}

}  // namespace tessaline::CompressionEngine
