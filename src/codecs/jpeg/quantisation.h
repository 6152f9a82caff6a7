#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "codecs/jpeg/blocks.h"
#include "codecs/jpeg/float4.h"

namespace tessaline::codecs {

// The levels of one table's blocks.
struct Quantiser {
  std::array<float, 64> reciprocal{};
  float roundingBias = 0;

  Quantiser(const std::array<std::uint16_t, 64>& table, float bias) : roundingBias(bias) {
    for (std::size_t k = 0; k < 64; ++k) reciprocal[k] = 1.0f / static_cast<float>(table[k]);
  }

  // AC levels rounded with the bias (a dead zone) and capped at 1023, four
  // coefficients at a time; DC rounded plainly.
  void quantise(const float coefficients[64], JCOEF out[64]) const {
    const float offset = 0.5f - roundingBias;
    const Float4 largest = {1023.0f, 1023.0f, 1023.0f, 1023.0f};
    for (int k = 0; k < 64; k += 4) {
      const Float4 v = load4(coefficients + k) * load4(reciprocal.data() + k);
      const Int4 negative = v < 0.0f;
      const Float4 a = negative ? -v : v;
      Float4 level = a + offset;
      level = level < largest ? level : largest;
      Int4 q = __builtin_convertvector(level, Int4);
      q = (q ^ negative) - negative;
      for (int i = 0; i < 4; ++i) out[k + i] = static_cast<JCOEF>(q[i]);
    }
    out[0] = static_cast<JCOEF>(std::clamp(std::lround(coefficients[0] * reciprocal[0]), -2047L, 2047L));
  }
};

// DC levels settled in coding order: a block whose exact DC (in steps) lies
// within 0.5 + reuse of the level before it takes that level, so flat areas
// whose mean sits near a rounding boundary do not flicker between two.
// The exact DC of every block, in steps, component by component.
struct ExactDc {
  std::vector<float> luma, cb, cr;
};

// Settles the DC levels of `blocks` in coding order from their exact values
// (`exact`, in steps, row by row); `luma` says whether they are the luma
// blocks, several to an MCU under 4:2:0.
void settleDc(CoefficientArray& blocks, const std::vector<float>& exact, const BlockLayout& layout, bool luma, float reuse);

}  // namespace tessaline::codecs
