/*
 * Checks the requested size before handing the drawing to platform::redraw, and reports both a
 * refused size and a failed drawing as CompressionError.
 */
#include "engine/compression_engine.h"
#include "platform/imaging/drawing.h"
#include "platform/imaging/errors.h"

namespace tessaline::CompressionEngine {

platform::Image render(const platform::Image& image, std::int64_t width, std::int64_t height, bool hasAlpha) {
  // Guard before anything is allocated.
  if (width < 1 || height < 1 || exceedsPixelLimit(width, height)) {
    throw CompressionError::imageTooLarge();
  }
  try {
    return platform::redraw(image, width, height, hasAlpha);
  } catch (const platform::ImagingError&) {
    // Only ImagingError is translated; other exception types pass through unchanged.
    throw CompressionError::renderFailed();
  }
}

}  // namespace tessaline::CompressionEngine
