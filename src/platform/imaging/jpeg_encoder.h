#pragma once

#include "platform/imaging/image.h"
#include "platform/imaging/jpeg_writer.h"
#include "platform/os/bytes.h"

namespace tessaline::platform {

// The JPEG encoder of redrawn images (8-bit RGB, or RGBA with premultiplied
// colour, see drawing.h): written upright with its ICC profile when it has
// one and no other metadata. Throws ImagingError on failure.

// Progressive three-component JPEG as `settings` ask (see jpeg_writer.h).
Bytes encodeJpeg(const Image& image, const JpegSettings& settings);

}  // namespace tessaline::platform
