#include "engine/webp_settings.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

namespace tessaline::CompressionEngine {

namespace {

struct QualityAnchor {
  int quality;           // --quality
  float libwebpQuality;  // libwebp's quality factor
};
constexpr QualityAnchor anchors[] = {{1, 1.0f}, {100, 100.0f}};

}  // namespace

platform::WebpSettings webpSettings(int quality) {
  const int q = std::clamp(quality, 1, 100);
  std::size_t i = 0;
  while (i + 2 < std::size(anchors) && q > anchors[i + 1].quality) {
    ++i;
  }
  const QualityAnchor& a = anchors[i];
  const QualityAnchor& b = anchors[i + 1];
  platform::WebpSettings settings;
  settings.quality = a.libwebpQuality + (b.libwebpQuality - a.libwebpQuality) * float(q - a.quality) /
                                            float(b.quality - a.quality);
  return settings;
}

}  // namespace tessaline::CompressionEngine
