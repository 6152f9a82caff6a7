#pragma once

#include "platform/imaging/image.h"
#include "platform/os/bytes.h"

namespace tessaline::platform {

// Lossless PNG of a redrawn image (see drawing.h) with straight alpha; RGB
// without an alpha channel when the image has none; the ICC profile when it
// has one and no other metadata; the data compressed at libdeflate's `level`
// (1-12). The file itself is laid out by writePng (codecs/png/png_writer.h).
// Throws
// ImagingError.
Bytes encodePng(const Image& image, int level);

}  // namespace tessaline::platform
