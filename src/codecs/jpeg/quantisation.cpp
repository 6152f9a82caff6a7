/*
 * Steadies one component's DC levels by walking its blocks MCU by MCU and reusing the level before
 * wherever the exact value lies close enough.
 */
#include "codecs/jpeg/quantisation.h"

#include <cstddef>

namespace tessaline::codecs {

void settleDc(CoefficientArray& blocks, const std::vector<float>& exact, const BlockLayout& layout, bool luma,
              float reuse) {
  const int perMcu = luma && layout.subsampled ? 2 : 1;
  int previous = 0;
  const auto settle = [&](int bx, int by) {
    JCOEF& level = blocks.row(by)[bx][0];
    const float value = exact[static_cast<std::size_t>(by) * static_cast<std::size_t>(blocks.blocksWide()) +
                              static_cast<std::size_t>(bx)];
    // With reuse 0.2 and 3 before it, an exact 3.6 becomes 3 although it rounds to 4, while 3.8
    // keeps its own level.
    if (std::fabs(value - static_cast<float>(previous)) <= 0.5f + reuse) level = static_cast<JCOEF>(previous);
    previous = level;
  };
  for (int my = 0; my < layout.mcuRows; ++my) {
    for (int mx = 0; mx < layout.mcuColumns; ++mx) {
      for (int y = 0; y < perMcu; ++y) {
        for (int x = 0; x < perMcu; ++x) settle(mx * perMcu + x, my * perMcu + y);
      }
    }
  }
}

}  // namespace tessaline::codecs
