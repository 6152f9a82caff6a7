/*
 * Draws an image as premultiplied sRGB RGBA, straightens the alpha in that same buffer, then
 * chooses settings and encodes from it. Straightening comes first because both later steps read
 * the buffer as straight colour.
 */
#include "engine/webp_encoding.h"

#include <optional>

#include "engine/webp_settings.h"
#include "platform/imaging/drawing.h"
#include "platform/imaging/errors.h"
#include "platform/imaging/webp_encoder.h"

namespace tessaline::CompressionEngine {

Bytes encodeWebP(const platform::Image& image, int quality) {
  const std::int64_t width = image.width();
  const std::int64_t height = image.height();
  if (width < 1 || height < 1 || exceedsPixelLimit(width, height)) {
    throw CompressionError::imageTooLarge();
  }

  // Declared outside the try so the buffer outlives it and only the drawing's errors become
  // renderFailed.
  std::optional<platform::MappedBytes> pixels;
  try {
    pixels = platform::premultipliedSrgbRgba(image);
  } catch (const platform::ImagingError&) {
    throw CompressionError::renderFailed();
  }
  platform::straightenAlpha(pixels->data(), static_cast<std::size_t>(width * height));
  platform::WebpSettings settings = webpSettings(quality);
  // Replaces the false that webpSettings sets, since this choice depends on the pixels, not the
  // quality.
  settings.sharpYuv = needsSharpYuv(pixels->bytes(), static_cast<int>(width), static_cast<int>(height));
  try {
    return platform::encodeWebpRgba(pixels->bytes(), static_cast<int>(width), static_cast<int>(height), settings);
  } catch (const platform::ImagingError&) {
    throw CompressionError::encodingFailed();
  }
}

}  // namespace tessaline::CompressionEngine
