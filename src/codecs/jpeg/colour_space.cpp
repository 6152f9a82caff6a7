#include "codecs/jpeg/colour_space.h"

#include <array>

namespace tessaline::codecs {

namespace {

// The light of each sRGB value 0..255 by the same cubic, for the pixels'
// own light, which is read off their 8-bit values.
struct LightTable {
  std::array<float, 256> light{};
  LightTable() {
    for (int i = 0; i < 256; i += 4) {
      const Float4 v = {float(i), float(i + 1), float(i + 2), float(i + 3)};
      store4(light.data() + i, lightOf(v));
    }
  }
};

const LightTable& lightTable() {
  static const LightTable table;
  return table;
}

}  // namespace

void pixelLight(const std::uint8_t* rgb, int count, float* out) {
  constexpr float wr = 0.2126f, wg = 0.7152f, wb = 0.0722f;
  const auto& light = lightTable().light;
  for (int x = 0; x < count; ++x, rgb += 3) out[x] = wr * light[rgb[0]] + wg * light[rgb[1]] + wb * light[rgb[2]];
}

void keepLight(float* y, const float* cb, const float* cr, const float* target, const float* shownCb,
               const float* shownCr, int count) {
  constexpr float wr = 0.2126f, wg = 0.7152f, wb = 0.0722f;
  constexpr float closeEnough = 0.5f;
  for (int x = 0; x < count; x += 4) {
    const Float4 toCb = load4(shownCb + x), toCr = load4(shownCr + x);
    const Float4 dCb = toCb - load4(cb + x), dCr = toCr - load4(cr + x);
    const Int4 far = (dCb > closeEnough) | (dCb < -closeEnough) | (dCr > closeEnough) | (dCr < -closeEnough);
    if (!(far[0] | far[1] | far[2] | far[3])) continue;
    const Float4 luma = load4(y + x) + 128.0f;
    const Float4 r = luma + 1.402f * toCr;
    const Float4 g = luma - 0.344136f * toCb - 0.714136f * toCr;
    const Float4 b = luma + 1.772f * toCb;
    const Float4 shown = wr * lightOf(r) + wg * lightOf(g) + wb * lightOf(b);
    const Float4 slope = wr * lightSlope(r) + wg * lightSlope(g) + wb * lightSlope(b);
    const Float4 usable = slope > 1e-6f ? slope : 1.0f;
    Float4 kept = luma - (shown - load4(target + x)) / usable;
    kept = kept < 0.0f ? 0.0f : kept;
    kept = kept > 255.0f ? 255.0f : kept;
    store4(y + x, (slope > 1e-6f ? kept : luma) - 128.0f);
  }
}

}  // namespace tessaline::codecs
