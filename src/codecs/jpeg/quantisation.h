#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "codecs/jpeg/blocks.h"

namespace tessaline::codecs {

// One table's steps as reciprocals, and the AC rounding (see transformBlocks).
struct Quantiser {
  std::array<float, 64> reciprocal{};
  float roundingBias = 0;

  Quantiser(const std::array<std::uint16_t, 64>& table, float bias) : roundingBias(bias) {
    for (std::size_t k = 0; k < 64; ++k) reciprocal[k] = 1.0f / static_cast<float>(table[k]);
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
void settleDc(CoefficientArray& blocks, const std::vector<float>& exact, const BlockLayout& layout, bool luma,
              float reuse);

}  // namespace tessaline::codecs
