#include "codecs/jpeg/chroma_choice.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "codecs/jpeg/colour_space.h"

namespace tessaline::codecs {

namespace {

// The chroma decision: the mean squared chroma detail that 2 x 2 averaging
// removes, over the whole image, in 8-bit units.

double chromaDetail(const JpegPixels& pixels) {
  if (pixels.channels != 3 || pixels.width < 2 || pixels.height < 2) return 0;
  const std::size_t rowBytes = static_cast<std::size_t>(pixels.width) * 3;
  const int groupsWide = pixels.width / 2;
  const std::size_t width = static_cast<std::size_t>(pixels.width);
  std::vector<float> chroma(4 * width), detail(static_cast<std::size_t>(groupsWide));
  float* cbTop = chroma.data();
  float* crTop = cbTop + width;
  float* cbBottom = crTop + width;
  float* crBottom = cbBottom + width;
  double total = 0;
  std::size_t groups = 0;
  for (int y = 0; y + 1 < pixels.height; y += 2) {
    const std::uint8_t* a = pixels.data + static_cast<std::size_t>(y) * rowBytes;
    chromaRow(a, 2 * groupsWide, cbTop, crTop);
    chromaRow(a + rowBytes, 2 * groupsWide, cbBottom, crBottom);
    chromaDetailRow(cbTop, crTop, cbBottom, crBottom, groupsWide, detail.data());
    // Summed in order, so the choice does not depend on the CPU.
    double rowTotal = 0;
    for (const float e : detail) rowTotal += e;
    total += rowTotal;
    groups += static_cast<std::size_t>(groupsWide);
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
        chromaTable[k] = static_cast<std::uint16_t>(
            std::clamp(std::lround(chromaTable[k] * settings.fullChromaTableScale), 1L, 255L));
      }
    }
  }
  return {subsampled, chromaTable};
}

}  // namespace tessaline::codecs
