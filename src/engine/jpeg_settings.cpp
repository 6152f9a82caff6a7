#include "engine/jpeg_settings.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace tessaline::CompressionEngine {

namespace {

// The example tables of the JPEG standard's annex, natural order.
constexpr std::uint16_t annexLuma[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                         14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                         18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                         49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr std::uint16_t annexChroma[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                           24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                           99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                           99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// A quantiser step, rounded, within 1..255.
std::uint16_t step(double value) { return static_cast<std::uint16_t>(std::clamp(std::lround(value), 1L, 255L)); }

// A quality's table scale in percent. Up to 80 the classic mapping (100 at
// 50, 40 at 80), which is what the scale meant before our own encoder; the
// look of each quality is measured against it. Above 80 the scale falls
// geometrically, so that files grow by a similar share at every step: 40 at
// 80, 20 at 90, 11 at 95 and 6 at 100.
double tableScale(double quality) {
  if (quality < 50) return 5000.0 / quality;
  if (quality <= 80) return 200.0 - 2.0 * quality;
  if (quality <= 90) return 40.0 * std::exp2(-(quality - 80) / 10.0);
  return 20.0 * std::pow(0.55, (quality - 90) / 5.0);
}

// How the tables are shaped past the annex at a quality: luma and chroma
// multiply the scaled tables. Chroma at 0.85 of the annex table gives back
// the little the dead zone costs more cheaply than luma would; from 85 the
// finer tables keep the look of 4:4:4 in 4:2:0. Between anchors the factors
// move geometrically, the same ratio a step.
struct TableAnchor {
  int quality;
  double luma, chroma;
};
constexpr TableAnchor tableAnchors[] = {{40, 1.0, 0.85}, {50, 0.97, 0.85}, {60, 0.97, 0.85}, {70, 1.0, 0.85},
                                        {85, 1.0, 0.85}, {90, 0.85, 0.51}, {95, 0.8, 0.45}};

TableAnchor tableFactors(int quality) {
  const TableAnchor& first = tableAnchors[0];
  if (quality <= first.quality) return first;
  for (std::size_t i = 0; i + 1 < std::size(tableAnchors); ++i) {
    const TableAnchor& a = tableAnchors[i];
    const TableAnchor& b = tableAnchors[i + 1];
    if (quality <= b.quality) {
      const double t = double(quality - a.quality) / (b.quality - a.quality);
      const auto between = [t](double from, double to) { return from * std::pow(to / from, t); };
      return {quality, between(a.luma, b.luma), between(a.chroma, b.chroma)};
    }
  }
  return tableAnchors[std::size(tableAnchors) - 1];
}

// The DC step, from the scaled annex step: 0.4 of it (smooth areas such as
// sky band and block less), but no finer than 3 where the table is fine, up
// to 2.5 times the scaled step. A coarser DC costs SSIMULACRA 2 far more
// than it saves.
std::uint16_t dcStep(double scaledAnnexStep) {
  return step(std::max(0.4 * scaledAnnexStep, std::min(3.0, 2.5 * scaledAnnexStep)));
}

}  // namespace

// Everything but the tables is the writer's own default: 4:2:0 with fitted
// chroma unless the image's chroma detail asks for 4:4:4, the dead zone, DC
// levels settled in flat areas and the scan search.
platform::JpegSettings jpegSettings(int quality) {
  const int q = std::clamp(quality, 1, 100);
  const double scale = tableScale(q) / 100.0;
  const TableAnchor factors = tableFactors(q);
  platform::JpegSettings settings;
  for (std::size_t k = 1; k < 64; ++k) {
    settings.lumaTable[k] = step(annexLuma[k] * scale * factors.luma);
    settings.chromaTable[k] = step(annexChroma[k] * scale * factors.chroma);
  }
  settings.lumaTable[0] = dcStep(annexLuma[0] * scale * factors.luma);
  settings.chromaTable[0] = dcStep(annexChroma[0] * scale * factors.chroma);
  return settings;
}

}  // namespace tessaline::CompressionEngine
