#pragma once

#include <cstdint>
#include <span>

#include "platform/imaging/image.h"
#include "platform/os/bytes.h"

namespace tessaline::platform {

// The JPEG and WebP encoders; HEIC is in heic_encoder.h, PNG in
// png_encoder.h. The encoders take redrawn images (8-bit RGB, or RGBA with
// premultiplied colour, see drawing.h). Each writes the image upright with
// its ICC profile when it has one and no other metadata. They throw
// ImagingError on failure.

// Progressive three-component JPEG at `quality` (1-100).
Bytes encodeJpeg(const Image& image, int quality);

// Lossy WebP of width x height pixels of 8-bit RGBA with straight alpha,
// rows packed, through libwebp's simple interface at `quality` (0-100).
Bytes encodeWebpRgba(std::span<const std::uint8_t> rgba, int width, int height, float quality);

}  // namespace tessaline::platform
