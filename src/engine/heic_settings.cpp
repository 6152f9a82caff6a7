#include "engine/heic_settings.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <string>

namespace tessaline::CompressionEngine {

namespace {

// x265's speed preset for stills: the fastest that keeps every tool intra
// coding uses (figures for this and the settings below: docs/benchmarks.md,
// "How the settings were chosen").
constexpr const char* heicPreset = "fast";
// x265's tune for perceived quality over PSNR, libheif's default too.
constexpr const char* heicTune = "ssim";
// Coding blocks of 16 pixels and up, as the search over 8-pixel blocks costs
// half of x265's time for a few percent of bytes; rate-distortion optimised
// quantisation with gentler adaptive quantisation, as it saves bytes at the
// same scores for a little more time.
constexpr const char* heicOptions = "min-cu-size=16 aq-strength=0.6 rdoq-level=2";

// The quality scale: up to 90 each anchor is the highest crf at which the
// mean SSIMULACRA 2 and the mean butteraugli (3-norm) of our HEIC on 20
// camera photos at 1600 pixels are both at least as good as those of our
// JPEG at the same quality, with the crf interpolated linearly between them
// (below 10, where JPEG's look pins nothing down, in steps of most of a
// quantiser step). Above 90 4:4:4 chroma reaches JPEG's scores in fewer
// bytes (4:2:0 does not reach them at 100); its anchors make the mean size
// grow by about the same factor at every step from 90 to 100, matching JPEG
// at 100 and staying above its scores at 95.
struct CrfAnchor {
  int quality;
  double crf;
};
constexpr CrfAnchor crf420[] = {{1, 48.0},   {10, 40.75}, {20, 36.18}, {30, 33.60}, {40, 31.62},
                                {50, 30.29}, {60, 29.01}, {70, 27.47}, {80, 25.27}, {90, 19.60}};
constexpr CrfAnchor crf444[] = {{90, 19.57}, {95, 13.73}, {98, 9.49}, {100, 5.59}};

template <std::size_t N>
double interpolatedCrf(const CrfAnchor (&anchors)[N], int quality) {
  std::size_t i = 0;
  while (i + 2 < N && quality > anchors[i + 1].quality) {
    ++i;
  }
  const CrfAnchor& a = anchors[i];
  const CrfAnchor& b = anchors[i + 1];
  return a.crf + (b.crf - a.crf) * (quality - a.quality) / (b.quality - a.quality);
}

// x265 codes a still picture at the whole part of its crf. The fraction goes
// into the ratio between the quantisers of intra and inter pictures (ipratio,
// 1.4 by default; each factor of 2^(1/6) is one quantiser step): the picture's
// quantiser becomes fractional, and adaptive quantisation, which rounds it per
// block, codes that share of the blocks one step coarser. So the bytes move
// smoothly between whole steps and every quality gives a file of its own.
std::string x265Options(double crf) {
  const double fraction = crf - std::floor(crf);
  char ipratio[32];
  std::snprintf(ipratio, sizeof ipratio, " ipratio=%.5f", 1.4 * std::exp2(-fraction / 6));
  return std::string(heicOptions) + ipratio;
}

struct QualitySettings {
  double crf;
  const char* chroma;
  std::string x265;
};

QualitySettings settingsFor(int quality) {
  const bool fullChroma = quality > 90;
  double crf = fullChroma ? interpolatedCrf(crf444, quality) : std::min(51.0, interpolatedCrf(crf420, quality));
  // The encoder is handed the crf with two decimals; its whole part and the
  // fraction must agree with what it reads.
  crf = std::round(crf * 100) / 100;
  return QualitySettings{crf, fullChroma ? "444" : "420", x265Options(crf)};
}

}  // namespace

platform::HeicSettings heicSettings(int quality) {
  // Built once: the settings hand out the options as a C string.
  static const std::array<QualitySettings, 100> scale = [] {
    std::array<QualitySettings, 100> settings;
    for (int q = 1; q <= 100; ++q) {
      settings[q - 1] = settingsFor(q);
    }
    return settings;
  }();
  const QualitySettings& settings = scale[std::clamp(quality, 1, 100) - 1];
  return platform::HeicSettings{settings.crf, heicPreset, heicTune, settings.chroma, settings.x265.c_str()};
}

}  // namespace tessaline::CompressionEngine
