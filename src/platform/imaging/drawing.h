#pragma once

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

}  // namespace tessaline::platform
