#include "engine/webp_settings.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>

namespace tessaline::CompressionEngine {

// libwebp's settings, chosen with bench/calibrate-webp for the fewest bytes
// at equal scores (the figures: docs/benchmarks.md, "How the settings were
// chosen"). Spatial noise shaping at 45 also makes the size grow at every
// quality step; sharpness 3 keeps strong edges, which both scores prefer.
platform::WebpSettings webpSettings(int quality) {
  platform::WebpSettings settings;
  settings.quality = static_cast<float>(std::clamp(quality, 1, 100));
  settings.method = 6;
  settings.snsStrength = 45;
  settings.filterStrength = 60;
  settings.filterSharpness = 3;
  settings.autofilter = false;
  settings.segments = 4;
  settings.sharpYuv = false;
  return settings;
}

// 4:2:0 averages the chroma of each 2x2 block while every pixel keeps its
// own luma: where saturated colours meet, red strokes on blue, white or black
// turn purple or dull. libwebp's sharp conversion keeps them but costs bytes
// and time, so it is used only where such blocks are common: 1 in 2000 blocks
// with a pixel's chroma (|Cb| + |Cr| from the block's mean) more than 48
// levels out, which a red stroke on those backgrounds exceeds and photos
// almost never do.
bool needsSharpYuv(std::span<const std::uint8_t> rgba, int width, int height) {
  if (width < 2 || height < 2 || rgba.size() < std::size_t(width) * std::size_t(height) * 4) {
    return false;
  }
  // Chroma times 256; a block's spread below is 4 x 256 x the distance in levels.
  constexpr int farApart = 4 * 256 * 48;
  const std::size_t stride = std::size_t(width) * 4;
  std::size_t blocks = 0;
  std::size_t apart = 0;
  for (int y = 0; y + 1 < height; y += 2) {
    const std::uint8_t* top = rgba.data() + std::size_t(y) * stride;
    for (int x = 0; x + 1 < width; x += 2) {
      const std::uint8_t* pixels[4] = {top + x * 4, top + x * 4 + 4, top + stride + x * 4, top + stride + x * 4 + 4};
      int cb[4];
      int cr[4];
      int sumCb = 0;
      int sumCr = 0;
      bool opaque = true;
      for (int k = 0; k < 4; ++k) {
        const int r = pixels[k][0];
        const int g = pixels[k][1];
        const int b = pixels[k][2];
        opaque = opaque && pixels[k][3] == 255;
        cb[k] = -43 * r - 85 * g + 128 * b;
        cr[k] = 128 * r - 107 * g - 21 * b;
        sumCb += cb[k];
        sumCr += cr[k];
      }
      if (!opaque) {
        continue;
      }
      ++blocks;
      for (int k = 0; k < 4; ++k) {
        if (std::abs(4 * cb[k] - sumCb) + std::abs(4 * cr[k] - sumCr) > farApart) {
          ++apart;
          break;
        }
      }
    }
  }
  return blocks > 0 && apart * 2000 >= blocks;
}

}  // namespace tessaline::CompressionEngine
