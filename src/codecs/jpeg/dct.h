#pragma once

#include <cstddef>

namespace tessaline::codecs {

// The forward DCT, in float: F = M f M^T with JPEG's scaling, so that a flat
// block of value v has DC 8 v.
//
// `in`: 8 rows of 8 samples, `stride` floats apart, level-shifted to centre
// on 0; `out`: the 64 coefficients in natural order.
void forwardDct(const float* in, std::size_t stride, float out[64]);

}  // namespace tessaline::codecs
