#include "codecs/jpeg/chroma_choice.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "codecs/jpeg/colour_space.h"

namespace tessaline::codecs {

namespace {

// The chroma decision: the mean squared chroma detail that 2 x 2 averaging
// removes, over the whole image, in 8-bit units.

double chromaDetail(const JpegPixels& pixels) {
  if (pixels.channels != 3 || pixels.width < 2 || pixels.height < 2) return 0;
  const std::size_t rowBytes = static_cast<std::size_t>(pixels.width) * 3;
  double total = 0;
  std::size_t groups = 0;
  for (int y = 0; y + 1 < pixels.height; y += 2) {
    const std::uint8_t* a = pixels.data + static_cast<std::size_t>(y) * rowBytes;
    const std::uint8_t* b = a + rowBytes;
    double rowTotal = 0;
    for (int x = 0; x + 1 < pixels.width; x += 2) {
      float cb[4], cr[4];
      const std::uint8_t* p[4] = {a + 3 * x, a + 3 * x + 3, b + 3 * x, b + 3 * x + 3};
      for (int i = 0; i < 4; ++i) {
        cb[i] = blueOf(p[i][0], p[i][1], p[i][2]);
        cr[i] = redOf(p[i][0], p[i][1], p[i][2]);
      }
      const float mb = 0.25f * (cb[0] + cb[1] + cb[2] + cb[3]);
      const float mr = 0.25f * (cr[0] + cr[1] + cr[2] + cr[3]);
      float e = 0;
      for (int i = 0; i < 4; ++i) e += (cb[i] - mb) * (cb[i] - mb) + (cr[i] - mr) * (cr[i] - mr);
      rowTotal += e;
    }
    total += rowTotal;
    groups += static_cast<std::size_t>(pixels.width / 2);
  }
  return groups ? total / (4.0 * static_cast<double>(groups)) : 0;
}

}  // namespace

ChromaChoice chooseChroma(const JpegPixels& pixels, const JpegSettings& settings) {
  std::array<std::uint16_t, 64> chromaTable = settings.chromaTable;
  bool subsampled = settings.chroma != JpegChroma::full;
  if (pixels.channels == 1) {
    subsampled = true;  // the chroma is empty: the fewest blocks
  } else if (settings.chroma == JpegChroma::measured) {
    const double step = settings.chromaTable[9];
    subsampled = chromaDetail(pixels) / (step * step) <= settings.chromaDetailLimit;
    if (!subsampled) {
      // The DC step stays: a coarser one bands smooth colour (skies).
      for (std::size_t k = 1; k < 64; ++k) {
        chromaTable[k] =
            static_cast<std::uint16_t>(std::clamp(std::lround(chromaTable[k] * settings.fullChromaTableScale), 1L, 255L));
      }
    }
  }
  return {subsampled, chromaTable};
}

}  // namespace tessaline::codecs
