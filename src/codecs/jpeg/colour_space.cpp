// JFIF's full-range YCbCr and the light of pixels, on the widest SIMD vectors
// the CPU has. Compiled once per target (Highway re-includes this file) and
// with -ffp-contract=off: a fused multiply-add rounds once where the plain
// code rounds twice, which would make the bytes depend on the CPU.

#include "codecs/jpeg/colour_space.h"

#include <algorithm>
#include <array>
#include <cstddef>

#undef HWY_TARGET_INCLUDE
// Highway's foreach_target.h includes this path again for each further target, so it has to change
// along with the file's name or place.
#define HWY_TARGET_INCLUDE "codecs/jpeg/colour_space.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

// From here to HWY_AFTER_NAMESPACE the functions are compiled with the current target's
// instructions, each target in a namespace of its own so that the copies don't collide.
HWY_BEFORE_NAMESPACE();
namespace tessaline::codecs::colour_simd {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using DF = hn::ScalableTag<float>;
using DI = hn::RebindToSigned<DF>;
using DU8 = hn::Rebind<std::uint8_t, DF>;

// JFIF's conversion, each sum left to right as the plain expressions
// 0.299 r + 0.587 g + 0.114 b read.
template <class V>
HWY_INLINE V LumaOf(DF d, V r, V g, V b) {
  return hn::Add(hn::Add(hn::Mul(hn::Set(d, 0.299f), r), hn::Mul(hn::Set(d, 0.587f), g)),
                 hn::Mul(hn::Set(d, 0.114f), b));
}
template <class V>
HWY_INLINE V BlueOf(DF d, V r, V g, V b) {
  return hn::Add(hn::Sub(hn::Mul(hn::Set(d, -0.168736f), r), hn::Mul(hn::Set(d, 0.331264f), g)),
                 hn::Mul(hn::Set(d, 0.5f), b));
}
template <class V>
HWY_INLINE V RedOf(DF d, V r, V g, V b) {
  return hn::Sub(hn::Sub(hn::Mul(hn::Set(d, 0.5f), r), hn::Mul(hn::Set(d, 0.418688f), g)),
                 hn::Mul(hn::Set(d, 0.081312f), b));
}

// The same sums for the pixels left over after the last whole vector. C++ also adds them left to
// right, so they round as LumaOf, BlueOf and RedOf do, and a pixel's value does not depend on
// which loop reached it.
inline float lumaOf(float r, float g, float b) { return 0.299f * r + 0.587f * g + 0.114f * b; }
inline float blueOf(float r, float g, float b) { return -0.168736f * r - 0.331264f * g + 0.5f * b; }
inline float redOf(float r, float g, float b) { return 0.5f * r - 0.418688f * g - 0.081312f * b; }

// Splits packed RGB into one float vector per channel. DU8 has as many lanes as DF, so with 8
// float lanes one call reads 24 bytes. The values 0..255 are exact as floats.
template <class V>
HWY_INLINE void LoadRgb(DF d, const std::uint8_t* rgb, V& r, V& g, V& b) {
  const DU8 du8;
  const DI di;
  hn::Vec<DU8> r8, g8, b8;
  hn::LoadInterleaved3(du8, rgb, r8, g8, b8);
  r = hn::ConvertTo(d, hn::PromoteTo(di, r8));
  g = hn::ConvertTo(d, hn::PromoteTo(di, g8));
  b = hn::ConvertTo(d, hn::PromoteTo(di, b8));
}

// Gives all three components centred on zero, as JPEG's transform takes them: luma has 128 taken
// off, and chroma goes without the 128 that JFIF adds for storage. White (255, 255, 255) gives a
// luma of about 127 and chroma of about 0.
void ConvertRow(const std::uint8_t* pixels, int channels, int count, float* y, float* cb, float* cr) {
  const DF d;
  const int n = static_cast<int>(hn::Lanes(d));
  int x = 0;
  // Grey input has one byte per pixel. Its chroma rows are still filled, with zeros, so that they
  // hold nothing left from an earlier row.
  if (channels == 1) {
    const DU8 du8;
    const DI di;
    for (; x + n <= count; x += n) {
      const auto v = hn::ConvertTo(d, hn::PromoteTo(di, hn::LoadU(du8, pixels + x)));
      hn::StoreU(hn::Sub(v, hn::Set(d, 128.0f)), d, y + x);
      hn::StoreU(hn::Zero(d), d, cb + x);
      hn::StoreU(hn::Zero(d), d, cr + x);
    }
    for (; x < count; ++x) {
      y[x] = static_cast<float>(pixels[x]) - 128.0f;
      cb[x] = 0;
      cr[x] = 0;
    }
    return;
  }
  // Any channel count other than 1 is read as three bytes per pixel.
  for (; x + n <= count; x += n) {
    hn::Vec<DF> r, g, b;
    LoadRgb(d, pixels + 3 * x, r, g, b);
    hn::StoreU(hn::Sub(LumaOf(d, r, g, b), hn::Set(d, 128.0f)), d, y + x);
    hn::StoreU(BlueOf(d, r, g, b), d, cb + x);
    hn::StoreU(RedOf(d, r, g, b), d, cr + x);
  }
  // Fewer than n pixels are left; taking them singly keeps reads and writes within `count`.
  for (; x < count; ++x) {
    const std::uint8_t* p = pixels + 3 * x;
    const float r = p[0], g = p[1], b = p[2];
    y[x] = lumaOf(r, g, b) - 128.0f;
    cb[x] = blueOf(r, g, b);
    cr[x] = redOf(r, g, b);
  }
}

// The chroma half of ConvertRow, by the same sums, so both give a pixel the same chroma to the
// last bit.
void ChromaRow(const std::uint8_t* rgb, int count, float* cb, float* cr) {
  const DF d;
  const int n = static_cast<int>(hn::Lanes(d));
  int x = 0;
  for (; x + n <= count; x += n) {
    hn::Vec<DF> r, g, b;
    LoadRgb(d, rgb + 3 * x, r, g, b);
    hn::StoreU(BlueOf(d, r, g, b), d, cb + x);
    hn::StoreU(RedOf(d, r, g, b), d, cr + x);
  }
  for (; x < count; ++x) {
    const std::uint8_t* p = rgb + 3 * x;
    cb[x] = blueOf(p[0], p[1], p[2]);
    cr[x] = redOf(p[0], p[1], p[2]);
  }
}

// Averages the RGB bytes of each 2 x 2 group and converts the mean. As the conversion is linear,
// that equals averaging the converted chroma, up to rounding, with one conversion per group
// instead of four. It writes (width + 1) / 2 values: 3 for a width of 5.
void AverageChroma(const std::uint8_t* top, const std::uint8_t* bottom, int width, float* cb, float* cr) {
  const int half = (width + 1) / 2;
  int x = 0;
#if HWY_TARGET != HWY_SCALAR
  const DF d;
  const hn::RebindToUnsigned<DF> du32;
  const hn::RebindToSigned<DF> di32;
  // du16 has twice as many lanes as d, and du8 as many as du16, so one load takes 2n pixels: two
  // columns for each chroma value.
  const hn::Repartition<std::uint16_t, decltype(du32)> du16;
  const hn::Rebind<std::uint8_t, decltype(du16)> du8;
  const int n = static_cast<int>(hn::Lanes(d));
  // Sums of the four pixels, exact in integers: top and bottom added as 16-bit
  // lanes, then each even lane and the odd one after it as one 32-bit lane.
  for (; 2 * (x + n) <= width; x += n) {
    hn::Vec<decltype(du8)> r0, g0, b0, r1, g1, b1;
    hn::LoadInterleaved3(du8, top + 6 * x, r0, g0, b0);
    hn::LoadInterleaved3(du8, bottom + 6 * x, r1, g1, b1);
    const auto sum = [&](hn::Vec<decltype(du8)> upper, hn::Vec<decltype(du8)> lower) {
      // Two bytes add up to 510 at most and four to 1020, so no lane overflows. With 10 and 20
      // above 30 and 40, the 16-bit lanes hold 40 and 60; the mask keeps the 40, the shift brings
      // down the 60, and 0.25 * 100 gives 25.
      const auto columns = hn::BitCast(du32, hn::Add(hn::PromoteTo(du16, upper), hn::PromoteTo(du16, lower)));
      const auto total = hn::Add(hn::And(columns, hn::Set(du32, 0xFFFFu)), hn::ShiftRight<16>(columns));
      return hn::Mul(hn::Set(d, 0.25f), hn::ConvertTo(d, hn::BitCast(di32, total)));
    };
    const auto r = sum(r0, r1), g = sum(g0, g1), b = sum(b0, b1);
    hn::StoreU(BlueOf(d, r, g, b), d, cb + x);
    hn::StoreU(RedOf(d, r, g, b), d, cr + x);
  }
#endif
  for (; x < half; ++x) {
    const std::size_t left = static_cast<std::size_t>(2 * x) * 3;
    // An odd width leaves the last group without a right column, so its left one counts twice: for
    // a width of 5, x = 2 reads column 4 both times.
    const std::size_t right = static_cast<std::size_t>(std::min(2 * x + 1, width - 1)) * 3;
    // The bytes add up as integers, and a quarter of such a sum is exact in a float, so this
    // matches the vector loop bit for bit.
    const float r = 0.25f * static_cast<float>(top[left] + top[right] + bottom[left] + bottom[right]);
    const float g = 0.25f * static_cast<float>(top[left + 1] + top[right + 1] + bottom[left + 1] + bottom[right + 1]);
    const float b = 0.25f * static_cast<float>(top[left + 2] + top[right + 2] + bottom[left + 2] + bottom[right + 2]);
    cb[x] = blueOf(r, g, b);
    cr[x] = redOf(r, g, b);
  }
}

// The Rec. 709 weights of red, green and blue in luminance. They add up to 1 and apply to linear
// light, not to sRGB values as the luma weights above do.
constexpr float wr = 0.2126f, wg = 0.7152f, wb = 0.0722f;

// Looks up each channel's light in `table`, which needs 256 entries, one for each byte value, and
// adds the three by weight.
void PixelLight(const float* table, const std::uint8_t* rgb, int count, float* out) {
  const DF d;
  const DI di;
  const DU8 du8;
  const int n = static_cast<int>(hn::Lanes(d));
  int x = 0;
  for (; x + n <= count; x += n) {
    hn::Vec<DU8> r8, g8, b8;
    hn::LoadInterleaved3(du8, rgb + 3 * x, r8, g8, b8);
    // GatherIndex takes indices as wide as the float lanes and counts in elements, hence the
    // widening to 32 bits.
    const auto r = hn::GatherIndex(d, table, hn::PromoteTo(di, r8));
    const auto g = hn::GatherIndex(d, table, hn::PromoteTo(di, g8));
    const auto b = hn::GatherIndex(d, table, hn::PromoteTo(di, b8));
    hn::StoreU(hn::Add(hn::Add(hn::Mul(hn::Set(d, wr), r), hn::Mul(hn::Set(d, wg), g)), hn::Mul(hn::Set(d, wb), b)), d,
               out + x);
  }
  for (; x < count; ++x) {
    const std::uint8_t* p = rgb + 3 * x;
    out[x] = wr * table[p[0]] + wg * table[p[1]] + wb * table[p[2]];
  }
}

// The light of sRGB values v (0..255, clamped as decoders clamp) by the
// cubic, and its slope (0 outside the range).
template <class D, class V>
HWY_INLINE V LightOf(D d, V v) {
  const V zero = hn::Zero(d), one = hn::Set(d, 1.0f);
  V x = hn::Mul(v, hn::Set(d, 1.0f / 255.0f));
  x = hn::IfThenElse(hn::Lt(x, zero), zero, x);
  x = hn::IfThenElse(hn::Gt(x, one), one, x);
  // The three coefficients add up to 1, so 255 gives a light of about 1, and 0 gives 0.
  const V inner = hn::Add(hn::Mul(x, hn::Add(hn::Mul(x, hn::Set(d, 0.305306011f)), hn::Set(d, 0.682171111f))),
                          hn::Set(d, 0.012522878f));
  return hn::Mul(x, inner);
}
template <class D, class V>
HWY_INLINE V LightSlope(D d, V v) {
  const V zero = hn::Zero(d), one = hn::Set(d, 1.0f);
  const V x = hn::Mul(v, hn::Set(d, 1.0f / 255.0f));
  // The derivative of LightOf's cubic: 3 * 0.305306011 for the square term and 2 * 0.682171111 for
  // the linear one. A change to either function's coefficients needs the matching change in the
  // other.
  const V inner = hn::Add(hn::Mul(x, hn::Add(hn::Mul(x, hn::Set(d, 0.915918033f)), hn::Set(d, 1.364342222f))),
                          hn::Set(d, 0.012522878f));
  // The slope is wanted per unit of v, not of x = v / 255.
  const V slope = hn::Mul(inner, hn::Set(d, 1.0f / 255.0f));
  return hn::IfThenElseZero(hn::And(hn::Gt(x, zero), hn::Lt(x, one)), slope);
}

#if HWY_TARGET != HWY_SCALAR
// Every lane of a group of four (aligned within the vector) true where any of
// the group's lanes is.
template <class D>
HWY_INLINE hn::Mask<D> AnyOfFour(D d, hn::Mask<D> m) {
  const hn::RebindToSigned<D> di;
  // The shuffles work on vectors, not masks. The first spreads a true lane to its neighbour, the
  // second to the other pair: 0010 becomes 0011, then 1111. They stay within 128-bit blocks, which
  // is why a group must fill one block.
  auto v = hn::VecFromMask(di, hn::RebindMask(di, m));
  v = hn::Or(v, hn::Shuffle2301(v));
  v = hn::Or(v, hn::Shuffle1032(v));
  return hn::RebindMask(d, hn::MaskFromVec(v));
}

// Corrects luma for pixels whose shown chroma differs from their own, so that their light comes
// back towards `target`. It is one Newton step: work out the light at the present luma with the
// shown chroma, then divide the error by the slope. Groups of four pixels are moved or left as a
// whole.
template <class D>
HWY_INLINE void KeepLightVector(D d, float* y, const float* cb, const float* cr, const float* target,
                                const float* shownCb, const float* shownCr) {
  using V = hn::Vec<D>;
  const V closeEnough = hn::Set(d, 0.5f), notClose = hn::Set(d, -0.5f);
  const V toCb = hn::LoadU(d, shownCb), toCr = hn::LoadU(d, shownCr);
  const V dCb = hn::Sub(toCb, hn::LoadU(d, cb)), dCr = hn::Sub(toCr, hn::LoadU(d, cr));
  const auto far = hn::Or(hn::Or(hn::Gt(dCb, closeEnough), hn::Lt(dCb, notClose)),
                          hn::Or(hn::Gt(dCr, closeEnough), hn::Lt(dCr, notClose)));
  // No pixel's chroma is off by more than half a level here, so y stays as it is and the cubics
  // are skipped.
  if (hn::AllFalse(d, far)) return;
  const auto group = AnyOfFour(d, far);
  const V own = hn::LoadU(d, y);
  // y is stored less 128, but the inverse conversion and the cubic work on 0..255.
  const V luma = hn::Add(own, hn::Set(d, 128.0f));
  const V r = hn::Add(luma, hn::Mul(hn::Set(d, 1.402f), toCr));
  const V g = hn::Sub(hn::Sub(luma, hn::Mul(hn::Set(d, 0.344136f), toCb)), hn::Mul(hn::Set(d, 0.714136f), toCr));
  const V b = hn::Add(luma, hn::Mul(hn::Set(d, 1.772f), toCb));
  const V shown = hn::Add(hn::Add(hn::Mul(hn::Set(d, wr), LightOf(d, r)), hn::Mul(hn::Set(d, wg), LightOf(d, g))),
                          hn::Mul(hn::Set(d, wb), LightOf(d, b)));
  // One unit more luma raises red, green and blue by one unit each, so the slope of light against
  // luma is the weighted sum of the channels' slopes.
  const V slope = hn::Add(hn::Add(hn::Mul(hn::Set(d, wr), LightSlope(d, r)), hn::Mul(hn::Set(d, wg), LightSlope(d, g))),
                          hn::Mul(hn::Set(d, wb), LightSlope(d, b)));
  // The slope gets this low only when all three channels are clamped: blue alone, just above 0,
  // still gives 0.0722 * 0.0125 / 255, about 3.5e-6. Luma then has no effect on the light, so the
  // divisor becomes 1 to avoid dividing by zero, and `moved` takes the old luma instead of the
  // quotient.
  const auto steep = hn::Gt(slope, hn::Set(d, 1e-6f));
  const V usable = hn::IfThenElse(steep, slope, hn::Set(d, 1.0f));
  // With luma 100, a shown light of 0.130, a target of 0.124 and a slope of 0.003, luma falls by 2
  // to 98.
  V kept = hn::Sub(luma, hn::Div(hn::Sub(shown, hn::LoadU(d, target)), usable));
  kept = hn::IfThenElse(hn::Lt(kept, hn::Zero(d)), hn::Zero(d), kept);
  kept = hn::IfThenElse(hn::Gt(kept, hn::Set(d, 255.0f)), hn::Set(d, 255.0f), kept);
  const V moved = hn::Sub(hn::IfThenElse(steep, kept, luma), hn::Set(d, 128.0f));
  // Unmoved groups get `own` back, not own + 128 - 128, which could round. Their values are then
  // the same whether or not a wider vector put them beside a group that moves.
  hn::StoreU(hn::IfThenElse(group, moved, own), d, y);
}
#endif

#if HWY_TARGET == HWY_SCALAR
// One lane per vector: the groups of four one pixel at a time.
void KeepLight(float* y, const float* cb, const float* cr, const float* target, const float* shownCb,
               const float* shownCr, int count) {
  const hn::ScalableTag<float> d;
  // The last group is taken whole: with a count of 5, the rows are read, and y may be written, up
  // to index 7. The rows need room up to the next multiple of four.
  for (int x = 0; x < count; x += 4) {
    bool far = false;
    for (int i = x; i < x + 4; ++i) {
      const float dCb = shownCb[i] - cb[i], dCr = shownCr[i] - cr[i];
      far = far || dCb > 0.5f || dCb < -0.5f || dCr > 0.5f || dCr < -0.5f;
    }
    if (!far) continue;
    for (int i = x; i < x + 4; ++i) {
      const float luma = y[i] + 128.0f;
      const auto r = hn::Set(d, luma + 1.402f * shownCr[i]);
      const auto g = hn::Set(d, luma - 0.344136f * shownCb[i] - 0.714136f * shownCr[i]);
      const auto b = hn::Set(d, luma + 1.772f * shownCb[i]);
      const float shown =
          wr * hn::GetLane(LightOf(d, r)) + wg * hn::GetLane(LightOf(d, g)) + wb * hn::GetLane(LightOf(d, b));
      const float slope =
          wr * hn::GetLane(LightSlope(d, r)) + wg * hn::GetLane(LightSlope(d, g)) + wb * hn::GetLane(LightSlope(d, b));
      // As in KeepLightVector, a flat slope gets a harmless divisor, and luma then stays as it
      // was.
      const float usable = slope > 1e-6f ? slope : 1.0f;
      float kept = luma - (shown - target[i]) / usable;
      kept = kept < 0.0f ? 0.0f : kept;
      kept = kept > 255.0f ? 255.0f : kept;
      y[i] = (slope > 1e-6f ? kept : luma) - 128.0f;
    }
  }
}
#else
void KeepLight(float* y, const float* cb, const float* cr, const float* target, const float* shownCb,
               const float* shownCr, int count) {
  const DF d;
  const hn::CappedTag<float, 4> d4;
  const int n = static_cast<int>(hn::Lanes(d));
  // Rounded up to whole groups, so the rows need room up to the next multiple of four: a count of
  // 5 reaches index 7.
  const int end = (count + 3) / 4 * 4;
  int x = 0;
  for (; x + n <= end; x += n) KeepLightVector(d, y + x, cb + x, cr + x, target + x, shownCb + x, shownCr + x);
  // What the wide vectors leave is whole groups, taken four lanes at a time: for an end of 20 and
  // 8 lanes, two wide steps and one of these.
  for (; x < end; x += 4) KeepLightVector(d4, y + x, cb + x, cr + x, target + x, shownCb + x, shownCr + x);
}
#endif

// Gives, for each 2 x 2 group, the squared distances of its four pixels from the group's mean, cb
// and cr added together. `count` is in groups, so the input rows hold twice as many values. Cb
// values of 10, 10, 14 and 14 with flat cr have a mean of 12 and give 16; chromaDetail later
// divides by the four pixels.
void ChromaDetailRow(const float* cbTop, const float* crTop, const float* cbBottom, const float* crBottom, int count,
                     float* out) {
  const DF d;
  using V = hn::Vec<DF>;
  const int n = static_cast<int>(hn::Lanes(d));
  const auto term = [&](V cb, V mb, V cr, V mr) {
    const V db = hn::Sub(cb, mb), dr = hn::Sub(cr, mr);
    return hn::Add(hn::Mul(db, db), hn::Mul(dr, dr));
  };
  int x = 0;
  for (; x + n <= count; x += n) {
    V b0, b1, b2, b3, r0, r1, r2, r3;
    // Splits even columns from odd ones, so lane i of b0 to b3 holds the four pixels of group x +
    // i.
    hn::LoadInterleaved2(d, cbTop + 2 * x, b0, b1);
    hn::LoadInterleaved2(d, cbBottom + 2 * x, b2, b3);
    hn::LoadInterleaved2(d, crTop + 2 * x, r0, r1);
    hn::LoadInterleaved2(d, crBottom + 2 * x, r2, r3);
    const V quarter = hn::Set(d, 0.25f);
    const V mb = hn::Mul(quarter, hn::Add(hn::Add(hn::Add(b0, b1), b2), b3));
    const V mr = hn::Mul(quarter, hn::Add(hn::Add(hn::Add(r0, r1), r2), r3));
    V e = term(b0, mb, r0, mr);
    e = hn::Add(e, term(b1, mb, r1, mr));
    e = hn::Add(e, term(b2, mb, r2, mr));
    e = hn::Add(e, term(b3, mb, r3, mr));
    hn::StoreU(e, d, out + x);
  }
  for (; x < count; ++x) {
    const float cb[4] = {cbTop[2 * x], cbTop[2 * x + 1], cbBottom[2 * x], cbBottom[2 * x + 1]};
    const float cr[4] = {crTop[2 * x], crTop[2 * x + 1], crBottom[2 * x], crBottom[2 * x + 1]};
    const float mb = 0.25f * (cb[0] + cb[1] + cb[2] + cb[3]);
    const float mr = 0.25f * (cr[0] + cr[1] + cr[2] + cr[3]);
    // Starts from the first pixel's term and adds the others in the vector loop's order, since
    // another order could round differently and change the result with the vector width.
    float e = (cb[0] - mb) * (cb[0] - mb) + (cr[0] - mr) * (cr[0] - mr);
    for (int i = 1; i < 4; ++i) e += (cb[i] - mb) * (cb[i] - mb) + (cr[i] - mr) * (cr[i] - mr);
    out[x] = e;
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace tessaline::codecs::colour_simd
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace tessaline::codecs {
namespace {

// The light of each sRGB value 0..255 by the cubic of LightOf, for the
// pixels' own light, which is read off their 8-bit values.
struct LightTable {
  std::array<float, 256> light{};
  LightTable() {
    for (int i = 0; i < 256; ++i) {
      float x = static_cast<float>(i) * (1.0f / 255.0f);
      // Keeps rounding at 255 from going past 1, as LightOf's clamp does. The cubic below also
      // nests its terms as LightOf does, so the target light and the shown light follow one curve.
      x = x > 1.0f ? 1.0f : x;
      light[static_cast<std::size_t>(i)] = x * (x * (x * 0.305306011f + 0.682171111f) + 0.012522878f);
    }
  }
};

const LightTable& lightTable() {
  // Built on the first call; C++ lets one thread build it while others wait, and afterwards it is
  // only read.
  static const LightTable table;
  return table;
}

}  // namespace

namespace colour_simd {
// HWY_EXPORT makes a table of a function's per-target versions, from which HWY_DYNAMIC_DISPATCH
// picks the one for the running CPU. It must stand in the namespace that encloses HWY_NAMESPACE,
// and a new function needs its own entry.
HWY_EXPORT(ConvertRow);
HWY_EXPORT(ChromaRow);
HWY_EXPORT(AverageChroma);
HWY_EXPORT(PixelLight);
HWY_EXPORT(KeepLight);
HWY_EXPORT(ChromaDetailRow);
}  // namespace colour_simd

void convertRow(const std::uint8_t* pixels, int channels, int count, float* y, float* cb, float* cr) {
  using namespace colour_simd;
  HWY_DYNAMIC_DISPATCH(ConvertRow)(pixels, channels, count, y, cb, cr);
}

void chromaRow(const std::uint8_t* rgb, int count, float* cb, float* cr) {
  using namespace colour_simd;
  HWY_DYNAMIC_DISPATCH(ChromaRow)(rgb, count, cb, cr);
}

void averageChroma(const std::uint8_t* top, const std::uint8_t* bottom, int width, float* cb, float* cr) {
  using namespace colour_simd;
  HWY_DYNAMIC_DISPATCH(AverageChroma)(top, bottom, width, cb, cr);
}

void pixelLight(const std::uint8_t* rgb, int count, float* out) {
  using namespace colour_simd;
  // The table goes in as an argument because it is defined once, after the per-target code, which
  // can't name it.
  HWY_DYNAMIC_DISPATCH(PixelLight)(lightTable().light.data(), rgb, count, out);
}

void keepLight(float* y, const float* cb, const float* cr, const float* target, const float* shownCb,
               const float* shownCr, int count) {
  using namespace colour_simd;
  HWY_DYNAMIC_DISPATCH(KeepLight)(y, cb, cr, target, shownCb, shownCr, count);
}

void chromaDetailRow(const float* cbTop, const float* crTop, const float* cbBottom, const float* crBottom, int count,
                     float* out) {
  using namespace colour_simd;
  HWY_DYNAMIC_DISPATCH(ChromaDetailRow)(cbTop, crTop, cbBottom, crBottom, count, out);
}

}  // namespace tessaline::codecs
#endif  // HWY_ONCE
