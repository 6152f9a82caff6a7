#include "engine/webp_encoding.h"

#include <algorithm>
#include <exception>
#include <memory>

#include <webp/encode.h>

#include "engine/compression_engine.h"
#include "platform/drawing.h"
#include "platform/imaging.h"

namespace tessaline::CompressionEngine {

namespace {

struct WebPBufferFree {
  void operator()(std::uint8_t* buffer) const { WebPFree(buffer); }
};

}  // namespace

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

Bytes encodeWebP(const platform::Image& image, double quality) {
  const std::int64_t width = image.width();
  const std::int64_t height = image.height();
  if (width < 1 || height < 1 || width > maxPixelCount / height) {
    throw CompressionError::imageTooLarge();
  }

  std::vector<std::uint8_t> pixels;
  try {
    pixels = platform::premultipliedSrgbRgba(image);
  } catch (const std::exception&) {
    platform::clearImagingErrors();
    throw CompressionError::renderFailed();
  }
  straightenAlpha(pixels.data(), static_cast<std::size_t>(width * height));

  const auto factor = static_cast<float>(quality * 100.0);
  std::uint8_t* output = nullptr;
  const std::size_t size = WebPEncodeRGBA(pixels.data(), static_cast<int>(width), static_cast<int>(height),
                                          static_cast<int>(width * 4), factor, &output);
  if (size == 0 || !output) {
    throw CompressionError::encodingFailed();
  }
  std::unique_ptr<std::uint8_t, WebPBufferFree> owned(output);
  return Bytes(owned.get(), owned.get() + size);
}

}  // namespace tessaline::CompressionEngine
