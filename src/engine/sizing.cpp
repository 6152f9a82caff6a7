/*
 * Size arithmetic: the pixel limit and the scaling that fits an image's longest side.
 */
#include <algorithm>
#include <cmath>

#include "engine/compression_engine.h"

namespace tessaline::CompressionEngine {

// Dividing avoids overflow in width * height. With a limit of 100 and height 7, 100 / 7 is 14:
// width 14 passes, 15 exceeds. A height below 1 gives false, so callers test for it.
bool exceedsPixelLimit(std::int64_t width, std::int64_t height) { return height > 0 && width > maxPixelCount / height; }

std::pair<std::int64_t, std::int64_t> targetDimensions(std::int64_t width, std::int64_t height,
                                                       const Settings& settings) {
  if (!settings.resize) return {width, height};
  const std::int64_t limit = std::clamp(settings.maxDimension, minEffectiveLimit, maxEffectiveLimit);
  const std::int64_t longest = std::max(width, height);
  if (longest <= limit) return {width, height};
  const double scale = static_cast<double>(limit) / static_cast<double>(longest);
  // std::llround rounds halves away from zero.
  const auto scaled = [scale](std::int64_t side) {
    // At scale 0.1 a side of 3 would round to 0.
    return std::max<std::int64_t>(1, std::llround(static_cast<double>(side) * scale));
  };
  return {scaled(width), scaled(height)};
}

}  // namespace tessaline::CompressionEngine
