// The forward DCT and quantisation of blocks, on the widest SIMD vectors the
// CPU has. Compiled once per target (Highway re-includes this file) and with
// -ffp-contract=off, so every target rounds each operation as written.

#include "codecs/jpeg/dct.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "codecs/jpeg/dct.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace tessaline::codecs::dct_simd {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// F = M f M^T, each row of F as vectors of eight frequencies (one on 256-bit
// targets, two on 128-bit ones), every sum taken over x, then y, in order.
void TransformBlocks(const float* matrix, const float* transposed, const float* in, std::size_t stride, int blocks,
                     const float* reciprocal, float roundingBias, std::int16_t* out, float* exactDc) {
  const hn::CappedTag<float, 8> d;
  using V = hn::Vec<decltype(d)>;
  const hn::Rebind<std::int32_t, decltype(d)> di;
  const hn::Rebind<std::int16_t, decltype(d)> d16;
  constexpr std::size_t n = hn::MaxLanes(d);
  static_assert(8 % n == 0, "a row of eight frequencies is whole vectors");
  constexpr std::size_t parts = 8 / n;
  const V offset = hn::Set(d, 0.5f - roundingBias);
  const V largest = hn::Set(d, 1023.0f);
  for (int block = 0; block < blocks; ++block, in += 8, out += 64) {
    V rows[8][parts];
    for (std::size_t y = 0; y < 8; ++y) {
      const float* line = in + y * stride;
      for (std::size_t p = 0; p < parts; ++p) rows[y][p] = hn::Zero(d);
      for (std::size_t x = 0; x < 8; ++x) {
        const V sample = hn::Set(d, line[x]);
        for (std::size_t p = 0; p < parts; ++p) {
          rows[y][p] = hn::Add(rows[y][p], hn::Mul(hn::LoadU(d, transposed + x * 8 + p * n), sample));
        }
      }
    }
    for (std::size_t v = 0; v < 8; ++v) {
      for (std::size_t p = 0; p < parts; ++p) {
        V sum = hn::Zero(d);
        for (std::size_t y = 0; y < 8; ++y) sum = hn::Add(sum, hn::Mul(hn::Set(d, matrix[v * 8 + y]), rows[y][p]));
        const std::size_t k = v * 8 + p * n;
        const V level = hn::Mul(sum, hn::LoadU(d, reciprocal + k));
        const auto negative = hn::Lt(level, hn::Zero(d));
        V magnitude = hn::Add(hn::IfThenElse(negative, hn::Neg(level), level), offset);
        magnitude = hn::IfThenElse(hn::Lt(magnitude, largest), magnitude, largest);
        auto q = hn::ConvertTo(di, magnitude);
        q = hn::IfThenElse(hn::RebindMask(di, negative), hn::Neg(q), q);
        hn::StoreU(hn::DemoteTo(d16, q), d16, out + k);
        if (k == 0) {
          const float dc = hn::GetLane(level);
          out[0] = static_cast<std::int16_t>(std::clamp(std::lround(dc), -2047L, 2047L));
          if (exactDc) exactDc[block] = dc;
        }
      }
    }
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace tessaline::codecs::dct_simd
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace tessaline::codecs {
namespace {

// F = M f M^T with JPEG's scaling, so that a flat block of value v has DC 8 v.
struct DctMatrix {
  alignas(32) float m[64];   // m[u * 8 + x]
  alignas(32) float mt[64];  // transposed: mt[x * 8 + u]
  DctMatrix() {
    for (int u = 0; u < 8; ++u) {
      const double c = u == 0 ? std::sqrt(0.5) : 1.0;
      for (int x = 0; x < 8; ++x) {
        m[u * 8 + x] = static_cast<float>(0.5 * c * std::cos((2 * x + 1) * u * M_PI / 16));
        mt[x * 8 + u] = m[u * 8 + x];
      }
    }
  }
};

const DctMatrix& dctMatrix() {
  static const DctMatrix matrix;
  return matrix;
}

}  // namespace

namespace dct_simd {
HWY_EXPORT(TransformBlocks);
}  // namespace dct_simd

void transformBlocks(const float* in, std::size_t stride, int blocks, const float* reciprocal, float roundingBias,
                     std::int16_t* out, float* exactDc) {
  const DctMatrix& matrix = dctMatrix();
  using namespace dct_simd;
  HWY_DYNAMIC_DISPATCH(TransformBlocks)
  (matrix.m, matrix.mt, in, stride, blocks, reciprocal, roundingBias, out, exactDc);
}

}  // namespace tessaline::codecs
#endif  // HWY_ONCE
