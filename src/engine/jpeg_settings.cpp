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
// ssimulacra against the bitmap): the AC coefficients rounded down by 0.1 of
// a step (a dead zone) take about 6 % fewer bytes for some of both scores,
// which the DC and chroma factors below buy back. Together: the scores of
// the classic encoder at the same quality in fewer bytes. Masking-driven
// zero-biasing lost ssimulacra faster than it saved bytes, so it stays off.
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
// 90 figures predate 4:2:0 up to 95 and the finer tables from 85.)
// It stays off for now: at the same quality it takes about 6 % of the bytes
// and keeps butteraugli, but the mean ssimulacra of the 20 photos at 70 gets
// worse (per photo up to 5 %), so a quality would no longer look as it did.
// Turning it on needs the quality scale measured again.
//
// 4:2:0 chroma fitted to the decoders' upsampling, with each pixel's luma
// keeping its light (sharpChroma), from `sharpChromaFrom`: at 90 it is what
// lets 4:2:0 hold the look of 4:4:4 (ssimulacra -3.5 % for +1.6 % bytes
// there). Below, it is not worth its time: on the 20 photos at 70 it gave
// +0.5 % bytes for butteraugli -1.4 % and ssimulacra -0.8 %, about 0.4 % of
// the bytes at equal scores, for a third more CPU on a batch of full-size
// photos.
constexpr int sharpChromaFrom = 85;
constexpr float roundingBias = 0.1f;
constexpr float trellisLambda = 0.0f;
constexpr float trellisErrorWeights = 0.5f;

// How the tables are scaled past the annex shape at a quality: luma and
// chroma multiply the scaled tables.
// - Up to 85, chroma at 0.85 of the annex table: ssimulacra gets back what
//   the dead zone cost it more cheaply than through luma.
// - From 50 to 60 luma 3 % finer: there the dead zone cost ssimulacra
//   more than the rest won back (+1.2 % at 50, +1.6 % at 60 against the
//   classic encoder on the 20 photos; -0.1 % and -0.2 % with it).
// - At 90 and 95 the look of the classic encoder's 4:4:4 there, in 4:2:0:
//   finer luma and chroma.
// - Between anchors the factors move geometrically, the same ratio a step,
//   so that sizes climb 4-7 % a step from 85 to 90 rather than jumping.
// Measured on the 20 photos at 1600 pixels against the classic encoder's
// 4:4:4 (butteraugli 3-norm / ssimulacra / bytes): at 90 0.95 / 1.00 /
// 0.86, at 95 0.98 / 0.99 / 0.86.
struct TableAnchor {
  int quality;
  double luma, chroma;
};
constexpr TableAnchor tableAnchors[] = {{40, 1.0, 0.85},  {50, 0.97, 0.85}, {60, 0.97, 0.85}, {70, 1.0, 0.85},
                                        {85, 1.0, 0.85},  {90, 0.85, 0.51}, {95, 0.8, 0.45}};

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
// sky band and block less, for about 2 % more bytes, which buys more of
// both scores than a finer table overall), but no finer than 3 where the
// table is fine, up to 2.5 times the scaled step (1 at 100). A DC step
// finer than 3 bought little: at 90, 3 in place of 1 saved 2 % of the bytes
// for butteraugli +1 % and ssimulacra +0.2 %.
std::uint16_t dcStep(double scaledAnnexStep) {
  return step(std::max(0.4 * scaledAnnexStep, std::min(3.0, 2.5 * scaledAnnexStep)));
}

// Chroma: 4:2:0 up to `subsampledUpTo`, unless the image's chroma detail is
// large against the chroma step (red text, graphics), which is written
// 4:4:4 with a chroma table `measuredFullChromaFactor` times coarser, so
// that it costs about what 4:2:0 did and sizes do not jump where an image
// changes over. Above it, 4:4:4 with the scaled table, up to the plain table
// at 100.
constexpr int subsampledUpTo = 95;
constexpr float chromaDetailLimit = 6.0f;
constexpr float measuredFullChromaFactor = 4.5f;

}  // namespace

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
  settings.linearChromaAverage = false;
  settings.sharpChroma = q >= sharpChromaFrom;
  settings.roundingBias = roundingBias;
  settings.lambda = trellisLambda;
  settings.errorWeightStrength = trellisErrorWeights;
  settings.searchScans = true;
  if (q <= subsampledUpTo) {
    settings.chroma = platform::JpegChroma::measured;
    settings.chromaDetailLimit = chromaDetailLimit;
    settings.fullChromaTableScale = measuredFullChromaFactor;
  } else {
    settings.chroma = platform::JpegChroma::full;
  }
  return settings;
}

}  // namespace tessaline::CompressionEngine
