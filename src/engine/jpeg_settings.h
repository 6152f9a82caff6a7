#pragma once

#include "platform/imaging/jpeg_encoder.h"

namespace tessaline::CompressionEngine {

// What the JPEG writer is told for a `--quality` of 1-100.
platform::JpegSettings jpegSettings(int quality);

}  // namespace tessaline::CompressionEngine
