#pragma once

#include "platform/imaging/heic_encoder.h"

namespace tessaline::CompressionEngine {

// The x265 settings for an encoder quality of 1-100 (clamped): one scale with
// the JPEG encoder, so that the same quality looks about the same in either
// format. Every quality has a crf of its own, and a higher quality never asks
// for a coarser encoding.
platform::HeicSettings heicSettings(int quality);

}  // namespace tessaline::CompressionEngine
