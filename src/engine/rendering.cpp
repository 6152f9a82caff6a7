#include <exception>

#include "engine/compression_engine.h"
#include "platform/drawing.h"
#include "platform/imaging.h"

namespace tessaline::CompressionEngine {

platform::Image render(const platform::Image& image, std::int64_t width, std::int64_t height, bool hasAlpha) {
  // Guard before anything is allocated; the division keeps the product from
  // overflowing.
  if (width < 1 || height < 1 || width > maxPixelCount / height) {
    throw CompressionError::imageTooLarge();
  }
  try {
    return platform::redraw(image, width, height, hasAlpha);
  } catch (const std::exception&) {
    platform::clearImagingErrors();
    throw CompressionError::renderFailed();
  }
}

}  // namespace tessaline::CompressionEngine
