#include "engine/heic_settings.h"

#include <algorithm>
#include <cstddef>

namespace tessaline::CompressionEngine {

namespace {

// x265's speed preset for stills. For a single intra-coded picture "fast",
// "faster" and "medium" gave the same bytes and scores within 1 % on
// 1600-pixel photographs; the presets beyond them drop tools that intra
// coding uses (64-pixel blocks, SAO). "fast" is also what libheif's own
// mapping used.
constexpr const char* heicPreset = "fast";
// x265's tune for perceived quality over PSNR; also libheif's default. For
// intra pictures it gave the same bytes as no tune.
constexpr const char* heicTune = "ssim";
// Coding blocks of 16 pixels and up: the search over 8-pixel blocks is half
// of x265's time on a photograph, and leaving it out costs about 4-6 % more
// bytes at the same scores (1600-pixel photos at quality 70: 0.40 s against
// 0.72 s). That is the best quality per second measured; "ultrafast", the
// next step in speed (0.37 s), needed about 12 % more bytes again for the
// same scores. Rate-distortion optimised quantisation (rdoq-level 2) with
// adaptive quantisation at 0.6 of its default strength: about 3 % fewer
// bytes at the same scores on the 20 photos, for about a third more encoder
// time; adaptive quantisation alone at 0.7 had given 2.5 %.
constexpr const char* heicOptions = "min-cu-size=16 aq-strength=0.6 rdoq-level=2";

// The quality scale: each anchor is the crf at which the mean butteraugli
// (3-norm) and ssimulacra scores of our HEIC on 20 camera photos at 1600
// pixels are both within 2 % of those of our JPEG at the same quality
// (bench/calibrate-heic and bench/rate-distortion; the tables are in
// docs/benchmarks.md). Between the anchors the crf is interpolated linearly,
// so every quality has a crf of its own. Up to 90, 4:2:0 chroma matched
// JPEG's scores in fewer bytes; above 90 only 4:4:4 reaches them. A single
// intra picture is coded at whole quantiser steps, so the bytes move in
// steps of about 10 % (crf 29.8 and 30.0 fall on two sides of one), and the
// anchors sit on the step that keeps the scores within 2 %.
struct CrfAnchor {
  int quality;
  double crf;
};
constexpr CrfAnchor crf420[] = {{10, 43.9}, {20, 38.1}, {30, 35.4}, {40, 33.6}, {50, 32.9},
                                {60, 30.5}, {70, 29.8}, {80, 26.8}, {90, 20.5}};
constexpr CrfAnchor crf444[] = {{90, 20.5}, {100, 5.9}};

template <std::size_t N>
double interpolatedCrf(const CrfAnchor (&anchors)[N], int quality) {
  // Below the first anchor the first segment's slope goes on.
  std::size_t i = 0;
  while (i + 2 < N && quality > anchors[i + 1].quality) {
    ++i;
  }
  const CrfAnchor& a = anchors[i];
  const CrfAnchor& b = anchors[i + 1];
  return a.crf + (b.crf - a.crf) * (quality - a.quality) / (b.quality - a.quality);
}

}  // namespace

platform::HeicSettings heicSettings(int quality) {
  const int q = std::clamp(quality, 1, 100);
  if (q > 90) {
    return platform::HeicSettings{interpolatedCrf(crf444, q), heicPreset, heicTune, "444", heicOptions};
  }
  return platform::HeicSettings{std::min(51.0, interpolatedCrf(crf420, q)), heicPreset, heicTune, "420", heicOptions};
}

}  // namespace tessaline::CompressionEngine
