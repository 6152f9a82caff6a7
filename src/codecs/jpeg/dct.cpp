#include "codecs/jpeg/dct.h"

#include <cmath>

#include "codecs/jpeg/float4.h"

namespace tessaline::codecs {

namespace {

struct DctMatrix {
  float m[8][8];   // m[u][x]
  float mt[8][8];  // transposed: mt[x][u]
  DctMatrix() {
    for (int u = 0; u < 8; ++u) {
      const double c = u == 0 ? std::sqrt(0.5) : 1.0;
      for (int x = 0; x < 8; ++x) {
        m[u][x] = static_cast<float>(0.5 * c * std::cos((2 * x + 1) * u * M_PI / 16));
        mt[x][u] = m[u][x];
      }
    }
  }
};

const DctMatrix& dctMatrix() {
  static const DctMatrix matrix;
  return matrix;
}

}  // namespace

// Each pass works on the eight frequencies of a row at once, as two vectors
// of four; every sum is taken in the same order as plain loops would.
void forwardDct(const float* in, std::size_t stride, float out[64]) {
  const auto& matrix = dctMatrix();
  Float4 low[8], high[8];  // the rows transformed: frequencies 0-3 and 4-7
  for (int y = 0; y < 8; ++y) {
    const float* line = in + static_cast<std::size_t>(y) * stride;
    Float4 l = {0, 0, 0, 0}, h = {0, 0, 0, 0};
    for (int x = 0; x < 8; ++x) {
      const float sample = line[x];
      l += load4(matrix.mt[x]) * sample;
      h += load4(matrix.mt[x] + 4) * sample;
    }
    low[y] = l;
    high[y] = h;
  }
  for (int v = 0; v < 8; ++v) {
    Float4 l = {0, 0, 0, 0}, h = {0, 0, 0, 0};
    for (int y = 0; y < 8; ++y) {
      const float w = matrix.m[v][y];
      l += w * low[y];
      h += w * high[y];
    }
    store4(out + v * 8, l);
    store4(out + v * 8 + 4, h);
  }
}

}  // namespace tessaline::codecs
