#pragma once

#include <cstdint>

namespace tessaline::codecs {

// Rows of pixels into JFIF's full-range YCbCr, and the luma fitted to the
// light of each pixel, on the widest SIMD vectors the CPU at hand offers.
// Every target computes each value with the same float operations in the
// same order, so the bytes written do not depend on the CPU.

// `count` pixels (`channels` 3 for RGB, 1 for grey) into YCbCr, luma shifted
// to centre on 0; grey gives chroma 0.
void convertRow(const std::uint8_t* pixels, int channels, int count, float* y, float* cb, float* cr);

// The chroma alone of `count` RGB pixels.
void chromaRow(const std::uint8_t* rgb, int count, float* cb, float* cr);

// The chroma of the mean of each 2 x 2 group of RGB pixels of rows `top` and
// `bottom` (`width` pixels each; an odd last column pairs with itself), into
// (width + 1) / 2 samples each of `cb` and `cr`.
void averageChroma(const std::uint8_t* top, const std::uint8_t* bottom, int width, float* cb, float* cr);

// The squared chroma detail that 2 x 2 averaging removes, per 2 x 2 group:
// `count` groups from the chroma of two rows (2 * count samples each) into
// `out`.
void chromaDetailRow(const float* cbTop, const float* crTop, const float* cbBottom, const float* crBottom, int count,
                     float* out);

// The light (Rec. 709 luminance of the sRGB values' linear light, by a cubic
// within 0.002 of the curve; relatively coarse only near black) of each of
// `count` RGB pixels.
void pixelLight(const std::uint8_t* rgb, int count, float* out);

// Moves each luma of a row (`y`, centred on 0) to the value that keeps its
// pixel's light (`target`) once a decoder adds the chroma it will upsample
// there (`shownCb`, `shownCr`) in place of the pixel's own (`cb`, `cr`): one
// Newton step from the plain luma (a second changed no score). Pixels go in
// groups of four from the first; a group whose shown chroma is within 0.5 of
// its own everywhere moves too little to matter and is left as it is. Every
// array has room for `count` rounded up to a multiple of 4.
void keepLight(float* y, const float* cb, const float* cr, const float* target, const float* shownCb,
               const float* shownCr, int count);

}  // namespace tessaline::codecs
