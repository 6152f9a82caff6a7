#pragma once

#include <cstddef>
#include <cstdint>

namespace tessaline::codecs {

// A row of `length` bytes (`bpp` bytes a pixel) through PNG's five filters
// (None, Sub, Up, Average, Paeth): filter f's bytes go to `filtered[f]` (each
// `length` long) and the sum of their magnitudes, read as signed bytes, to
// `sums[f]`. `above` is the row before, zeros for the first.
void filterEveryWay(const std::uint8_t* row, const std::uint8_t* above, std::size_t length, std::size_t bpp,
                    std::uint8_t* const filtered[5], std::uint64_t sums[5]);

}  // namespace tessaline::codecs
