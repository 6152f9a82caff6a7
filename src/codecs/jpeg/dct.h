#pragma once

#include <cstddef>
#include <cstdint>

namespace tessaline::codecs {

// Per block of 8 x 8 samples: the forward DCT (in float, with JPEG's
// scaling, so that a flat block of value v has DC 8 v) and quantisation.
// `blocks` blocks side by side from `in` (rows `stride` floats apart, centred
// on 0) into 64 levels each at `out`, in natural order. AC levels are
// |c| / step + 0.5 - `roundingBias`, truncated and capped at 1023 (a dead
// zone around 0); DC is rounded to nearest and kept within +-2047. With
// `exactDc`, each block's DC in steps before rounding goes there. Every CPU
// gets the same bits.
void transformBlocks(const float* in, std::size_t stride, int blocks, const float* reciprocal, float roundingBias,
                     std::int16_t* out, float* exactDc);

}  // namespace tessaline::codecs
