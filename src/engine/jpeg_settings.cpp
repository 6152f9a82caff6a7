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

// A table scaled by `percent` (100 leaves it), rounded, within 1..255.
std::array<std::uint16_t, 64> scaled(const std::uint16_t (&base)[64], double percent) {
  std::array<std::uint16_t, 64> table{};
  for (std::size_t k = 0; k < 64; ++k) {
    table[k] = step(base[k] * percent / 100.0);
  }
  return table;
}

// A quality's table scale in percent. Up to 80 the classic mapping (100 at
// 50, 40 at 80), which is what the scale meant before our own encoder; the
// look of each quality is measured against it. Above 80 the classic steps
// (20 at 90, 10 at 95, 0 at 100) shrink the table by up to 17 % a step, and
// the bytes by more than 15 %; there the scale falls geometrically instead,
// through 40 at 80 and 20 at 90 to 11 at 95, then straight to 0 at 100.
double tableScale(double quality) {
  if (quality < 50) return 5000.0 / quality;
  if (quality <= 80) return 200.0 - 2.0 * quality;
  if (quality <= 90) return 40.0 * std::exp2(-(quality - 80) / 10.0);
  if (quality <= 95) return 20.0 * std::pow(0.55, (quality - 90) / 5.0);
  return 2.2 * (100.0 - quality);
}

// Measured on six corpus photos at 1600 pixels (butteraugli 3-norm and
// ssimulacra against the bitmap, docs in /work/notes/jpeg.md):
// - the DC step at 0.4 of the annex's: smooth areas (sky) band and block
//   less, for about 2 % more bytes, which buys more of both scores than a
//   finer table overall;
// - the AC coefficients rounded down by 0.1 of a step (a dead zone): about
//   6 % fewer bytes for some of both scores;
// - chroma at 0.85 of the annex table: ssimulacra gets back what the dead
//   zone cost it more cheaply than through luma.
// Together: the scores of the classic encoder at the same quality in fewer
// bytes. Masking-driven zero-biasing lost ssimulacra faster than it saved
// bytes, so it stays off.
//
// Trellis quantisation in place of the dead zone: with plain squared error
// it lost ssimulacra as well, but with error weights half way to error in
// steps (strength 0.5) and lambda 0.02 it takes, against this encoder
// without it over a quality ladder (bench/trellis-tune, butteraugli 3-norm
// and ssimulacra, photos at 1600 pixels), 0.962 of the bytes at equal
// butteraugli and 0.983 at equal ssimulacra at quality 70 (six photos, no
// photo worse than 0.993), 0.975 and 0.992 at 50, 0.983 and 0.992 at 90
// (three photos, none worse than 1.009). Lambda 0.01-0.02 without weights
// cost ssimulacra 2-10 %; full weights (strength 1) gained nothing. (The
// 90 figures predate the geometric scale above 80 and 4:4:4 from 84.)
// It stays off for now: at the same quality it takes about 6 % of the bytes
// and keeps butteraugli, but the mean ssimulacra of the 20 photos at 70 gets
// worse (per photo up to 5 %), so a quality would no longer look as it did.
// Turning it on needs the quality scale measured again.
constexpr double dcFactor = 0.4;
constexpr double chromaFactor = 0.85;
constexpr float roundingBias = 0.1f;
constexpr float trellisLambda = 0.0f;
constexpr float trellisErrorWeights = 0.5f;

// Chroma: 4:2:0 below `fullChromaFrom`, 4:4:4 from it. At the switch the
// 4:4:4 chroma table is several times coarser, costing about what 4:2:0 did
// (8-10 % more bytes than the quality below); by 90 it is fine enough for the
// look the classic encoder had there at 4:4:4, and it reaches the plain table
// at 100. So the bytes climb in steps rather than jumping at one quality.
// Below the switch, an image whose chroma detail is large against the chroma
// step (red text, graphics) is written 4:4:4 as well.
constexpr int fullChromaFrom = 84;
struct ChromaAnchor {
  int quality;
  double factor;
};
constexpr ChromaAnchor fullChromaFactors[] = {{fullChromaFrom, 4.5}, {90, 1.1}, {100, 1.0}};
constexpr float chromaDetailLimit = 6.0f;

double fullChromaFactor(int quality) {
  for (std::size_t i = 0; i + 1 < std::size(fullChromaFactors); ++i) {
    const ChromaAnchor& a = fullChromaFactors[i];
    const ChromaAnchor& b = fullChromaFactors[i + 1];
    if (quality <= b.quality) {
      // Geometric between anchors: the same ratio every step.
      const double t = double(std::max(quality, a.quality) - a.quality) / (b.quality - a.quality);
      return a.factor * std::pow(b.factor / a.factor, t);
    }
  }
  return 1.0;
}

}  // namespace

platform::JpegSettings jpegSettings(int quality) {
  const int q = std::clamp(quality, 1, 100);
  const double scale = tableScale(q);
  platform::JpegSettings settings;
  settings.lumaTable = scaled(annexLuma, scale);
  settings.lumaTable[0] = step(annexLuma[0] * scale / 100.0 * dcFactor);
  settings.chromaTable = scaled(annexChroma, scale * chromaFactor);
  settings.chromaTable[0] = step(annexChroma[0] * scale / 100.0 * chromaFactor * dcFactor);
  settings.chroma = platform::JpegChroma::measured;
  settings.linearChromaAverage = false;
  settings.roundingBias = roundingBias;
  settings.lambda = trellisLambda;
  settings.errorWeightStrength = trellisErrorWeights;
  settings.searchScans = true;
  if (q >= fullChromaFrom) {
    settings.chromaDetailLimit = 0.0f;  // always 4:4:4
  } else {
    settings.chromaDetailLimit = chromaDetailLimit;
  }
  settings.fullChromaTableScale = static_cast<float>(fullChromaFactor(std::max(q, fullChromaFrom)));
  return settings;
}

}  // namespace tessaline::CompressionEngine
