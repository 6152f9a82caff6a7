#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/imaging/image.h"
#include "platform/os/mapping.h"

namespace tessaline::platform {

// Redraws `image` into a new 8-bit memory bitmap of exactly width x height,
// resampled with Lanczos3 on premultiplied colour. The colour stays in the
// image's own RGB profile (kept on the result) or, for an RGB image without
// a profile and for every other colour model, becomes sRGB (no profile on the
// result). With `withAlpha` the result has four bands, colour premultiplied
// by alpha; without, three bands, the image composited over opaque white.
// Throws ImagingError when libvips fails.
Image redraw(const Image& image, std::int64_t width, std::int64_t height, bool withAlpha);

// The redrawn image as width x height x 4 bytes, red, green, blue, alpha, in
// sRGB with premultiplied colour; alpha is 255 for an image without alpha.
// Throws ImagingError when libvips fails.
MappedBytes premultipliedSrgbRgba(const Image& image);

// Turns premultiplied RGBA into straight alpha, in place: a pixel with alpha
// 0 or 255 is left alone; otherwise each colour byte C becomes
// min(255, (C * 255 + A / 2) / A) in integer arithmetic.
void straightenAlpha(std::uint8_t* rgba, std::size_t pixelCount);

}  // namespace tessaline::platform
