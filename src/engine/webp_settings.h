#pragma once

#include "platform/imaging/webp_encoder.h"

namespace tessaline::CompressionEngine {

// The WebP quality scale: libwebp's settings for a quality of 1-100 (below 1
// counts as 1, above 100 as 100).
platform::WebpSettings webpSettings(int quality);

}  // namespace tessaline::CompressionEngine
