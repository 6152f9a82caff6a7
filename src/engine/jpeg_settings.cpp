#include "engine/jpeg_settings.h"

#include <algorithm>
#include <cmath>

namespace tessaline::CompressionEngine {

namespace {

// The example tables of the JPEG standard's annex, natural order.
constexpr std::uint16_t annexLuma[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,  14, 13, 16, 24, 40,  57,
    69, 56, 14, 17, 22,  29,  51,  87,  80, 62, 18, 22, 37,  56,  68,  109, 103, 77, 24, 35, 55, 64,
    81, 104, 113, 92, 49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr std::uint16_t annexChroma[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// A table scaled by `percent` (100 leaves it), rounded, within 1..255.
std::array<std::uint16_t, 64> scaled(const std::uint16_t (&base)[64], double percent) {
  std::array<std::uint16_t, 64> table{};
  for (std::size_t k = 0; k < 64; ++k) {
    table[k] = static_cast<std::uint16_t>(std::clamp(std::lround(base[k] * percent / 100.0), 1L, 255L));
  }
  return table;
}

// The classic mapping of a quality to a table scale in percent.
double classicScale(double quality) { return quality < 50 ? 5000.0 / quality : 200.0 - 2.0 * quality; }

}  // namespace

platform::JpegSettings jpegSettings(int quality) {
  const int q = std::clamp(quality, 1, 100);
  platform::JpegSettings settings;
  const double scale = classicScale(q);
  settings.lumaTable = scaled(annexLuma, scale);
  settings.chromaTable = scaled(annexChroma, scale);
  settings.chroma = q >= 90 ? platform::JpegChroma::full : platform::JpegChroma::subsampled;
  settings.linearChromaAverage = false;
  return settings;
}

}  // namespace tessaline::CompressionEngine
