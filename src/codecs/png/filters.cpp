// PNG's five row filters on the widest SIMD vectors the CPU has. Compiled
// once per target (Highway re-includes this file); integer arithmetic only,
// so every target writes the same bytes.

#include "codecs/png/filters.h"

#include <array>
#include <cstdlib>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "codecs/png/filters.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace tessaline::codecs::filters_simd {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

inline int paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a);
  const int pb = std::abs(p - b);
  const int pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

inline std::uint64_t magnitude(std::uint8_t v) {
  return static_cast<std::uint64_t>(std::abs(static_cast<int>(static_cast<std::int8_t>(v))));
}

void FilterRow(const std::uint8_t* row, const std::uint8_t* above, std::size_t length, std::size_t bpp,
               std::uint8_t* const filtered[5], std::uint64_t sums[5]) {
  for (int f = 0; f < 5; ++f) sums[f] = 0;
  std::size_t i = 0;
  // The first pixel has no left neighbour: Sub keeps it, Average halves the
  // byte above, Paeth with a = c = 0 predicts b.
  for (; i < bpp && i < length; ++i) {
    const std::uint8_t x = row[i], b = above[i];
    const std::uint8_t values[5] = {x, x, static_cast<std::uint8_t>(x - b), static_cast<std::uint8_t>(x - b / 2),
                                    static_cast<std::uint8_t>(x - b)};
    for (int f = 0; f < 5; ++f) {
      filtered[f][i] = values[f];
      sums[f] += magnitude(values[f]);
    }
  }
#if HWY_TARGET != HWY_SCALAR
  const hn::ScalableTag<std::int16_t> d16;
  const hn::Rebind<std::uint8_t, decltype(d16)> d8;
  const hn::Repartition<std::uint64_t, decltype(d8)> d64;
  using V = hn::Vec<decltype(d16)>;
  const std::size_t n = hn::Lanes(d16);
  auto total = [&] {
    std::array<hn::Vec<decltype(d64)>, 5> t;
    for (auto& v : t) v = hn::Zero(d64);
    return t;
  }();
  const V byte = hn::Set(d16, 0xFF), half = hn::Set(d16, 128), whole = hn::Set(d16, 256);
  // Each filtered byte (mod 256) stored, and its magnitude as a signed byte
  // added to the filter's sum.
  const auto put = [&](int f, V value, std::size_t at) {
    const V wrapped = hn::And(value, byte);
    hn::StoreU(hn::DemoteTo(d8, wrapped), d8, filtered[f] + at);
    const V size = hn::IfThenElse(hn::Lt(wrapped, half), wrapped, hn::Sub(whole, wrapped));
    // Magnitudes are at most 128, so they fit a byte; eight at a time sum
    // into a 64-bit lane.
    total[static_cast<std::size_t>(f)] =
        hn::Add(total[static_cast<std::size_t>(f)], hn::SumsOf8(hn::DemoteTo(d8, size)));
  };
  for (; i + n <= length; i += n) {
    const V x = hn::PromoteTo(d16, hn::LoadU(d8, row + i));
    const V a = hn::PromoteTo(d16, hn::LoadU(d8, row + i - bpp));
    const V b = hn::PromoteTo(d16, hn::LoadU(d8, above + i));
    const V c = hn::PromoteTo(d16, hn::LoadU(d8, above + i - bpp));
    put(0, x, i);
    put(1, hn::Sub(x, a), i);
    put(2, hn::Sub(x, b), i);
    put(3, hn::Sub(x, hn::ShiftRight<1>(hn::Add(a, b))), i);
    const V pa = hn::Abs(hn::Sub(b, c));
    const V pb = hn::Abs(hn::Sub(a, c));
    const V pc = hn::Abs(hn::Sub(hn::Add(a, b), hn::Add(c, c)));
    // a where pa <= pb and pa <= pc, else b where pb <= pc, else c.
    const auto notA = hn::Or(hn::Gt(pa, pb), hn::Gt(pa, pc));
    const V predicted = hn::IfThenElse(notA, hn::IfThenElse(hn::Gt(pb, pc), c, b), a);
    put(4, hn::Sub(x, predicted), i);
  }
  for (std::size_t f = 0; f < 5; ++f) sums[f] += hn::GetLane(hn::SumOfLanes(d64, total[f]));
#endif
  for (; i < length; ++i) {
    const int x = row[i], a = row[i - bpp], b = above[i], c = above[i - bpp];
    const std::uint8_t values[5] = {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(x - a),
                                    static_cast<std::uint8_t>(x - b), static_cast<std::uint8_t>(x - (a + b) / 2),
                                    static_cast<std::uint8_t>(x - paeth(a, b, c))};
    for (int f = 0; f < 5; ++f) {
      filtered[f][i] = values[f];
      sums[f] += magnitude(values[f]);
    }
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace tessaline::codecs::filters_simd
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace tessaline::codecs {

namespace filters_simd {
HWY_EXPORT(FilterRow);
}  // namespace filters_simd

void filterEveryWay(const std::uint8_t* row, const std::uint8_t* above, std::size_t length, std::size_t bpp,
                    std::uint8_t* const filtered[5], std::uint64_t sums[5]) {
  using namespace filters_simd;
  HWY_DYNAMIC_DISPATCH(FilterRow)(row, above, length, bpp, filtered, sums);
}

}  // namespace tessaline::codecs
#endif  // HWY_ONCE
