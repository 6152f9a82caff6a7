#pragma once

#include "codecs/jpeg/jpeg_writer.h"
#include "platform/imaging/image.h"
#include "platform/os/bytes.h"

namespace tessaline::platform {

// The JPEG writer's settings, made by the engine for each quality.
using codecs::JpegChroma;
using codecs::JpegSettings;

// The JPEG encoder of redrawn images (8-bit RGB, or RGBA with premultiplied
// colour, see drawing.h): written upright with its ICC profile when it has
// one and no other metadata, a progressive three-component JPEG as
// `settings` ask (codecs/jpeg/jpeg_writer.h). Throws ImagingError on failure.
Bytes encodeJpeg(const Image& image, const JpegSettings& settings);

}  // namespace tessaline::platform
