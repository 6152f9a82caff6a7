#include "engine/webp_encoding.h"

#include <algorithm>
#include <optional>

#include "engine/webp_settings.h"
#include "platform/imaging/drawing.h"
#include "platform/imaging/webp_encoder.h"
#include "platform/imaging/errors.h"

namespace tessaline::CompressionEngine {

void straightenAlpha(std::uint8_t* rgba, std::size_t pixelCount) {
  for (std::size_t i = 0; i < pixelCount; ++i) {
    std::uint8_t* pixel = rgba + i * 4;
    const unsigned alpha = pixel[3];
    if (alpha == 0 || alpha == 255) {
      continue;
    }
    for (int c = 0; c < 3; ++c) {
      const unsigned value = (pixel[c] * 255u + alpha / 2) / alpha;
      pixel[c] = static_cast<std::uint8_t>(std::min(255u, value));
    }
  }
}

Bytes encodeWebP(const platform::Image& image, int quality) {
  const std::int64_t width = image.width();
  const std::int64_t height = image.height();
  if (width < 1 || height < 1 || exceedsPixelLimit(width, height)) {
    throw CompressionError::imageTooLarge();
  }

  std::optional<platform::MappedBytes> pixels;
  try {
    pixels = platform::premultipliedSrgbRgba(image);
  } catch (const platform::ImagingError&) {
    throw CompressionError::renderFailed();
  }
  straightenAlpha(pixels->data(), static_cast<std::size_t>(width * height));
  platform::WebpSettings settings = webpSettings(quality);
  settings.sharpYuv = needsSharpYuv(pixels->bytes(), static_cast<int>(width), static_cast<int>(height));
  try {
    return platform::encodeWebpRgba(pixels->bytes(), static_cast<int>(width), static_cast<int>(height), settings);
  } catch (const platform::ImagingError&) {
    throw CompressionError::encodingFailed();
  }
}

}  // namespace tessaline::CompressionEngine
