#pragma once

#include <cstdint>

#include "codecs/jpeg/float4.h"

namespace tessaline::codecs {

// JFIF's full-range YCbCr, in float.
inline float lumaOf(float r, float g, float b) { return 0.299f * r + 0.587f * g + 0.114f * b; }
inline float blueOf(float r, float g, float b) { return -0.168736f * r - 0.331264f * g + 0.5f * b; }
inline float redOf(float r, float g, float b) { return 0.5f * r - 0.418688f * g - 0.081312f * b; }

// Light of sRGB values v (0..255): a cubic within 0.002 of the sRGB curve's
// linear light (0..1; relatively coarse only near black), cheap enough to
// run on every pixel, and its slope.
// Decoders clamp, so outside 0..255 the light is that of the end and the
// slope 0.
inline Float4 lightOf(Float4 v) {
  Float4 x = v * (1.0f / 255.0f);
  x = x < 0.0f ? 0.0f : x;
  x = x > 1.0f ? 1.0f : x;
  return x * (x * (x * 0.305306011f + 0.682171111f) + 0.012522878f);
}
inline Float4 lightSlope(Float4 v) {
  const Float4 x = v * (1.0f / 255.0f);
  const Float4 slope = (x * (x * 0.915918033f + 1.364342222f) + 0.012522878f) * (1.0f / 255.0f);
  return x > 0.0f && x < 1.0f ? slope : 0.0f;
}

// The light (Rec. 709 luminance) of each of `count` RGB pixels.
void pixelLight(const std::uint8_t* rgb, int count, float* out);

// Moves each luma of a row (`y`, centred on 0) to the value that keeps its
// pixel's light (`target`, Rec. 709 luminance) once a decoder adds the
// chroma it will upsample there (`shownCb`, `shownCr`) in place of the
// pixel's own: one Newton step from the plain luma (a second changed no
// score), which leaves it as it is where the two agree. Four at a time:
// every array has room for `count` rounded up to a multiple of 4. Where
// the shown chroma of all four is within `closeEnough` of their own
// (`cb`, `cr`), the light moves too little to matter and they are left.
void keepLight(float* y, const float* cb, const float* cr, const float* target, const float* shownCb,
               const float* shownCr, int count);

}  // namespace tessaline::codecs
