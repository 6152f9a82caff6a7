#pragma once

#include <cstdint>
#include <span>

#include "platform/imaging/webp_encoder.h"

namespace tessaline::CompressionEngine {

// The WebP quality scale: libwebp's settings for a quality of 1-100 (below 1
// counts as 1, above 100 as 100).
platform::WebpSettings webpSettings(int quality);

// Whether an image of width x height pixels of straight RGBA, rows packed,
// needs libwebp's sharp RGB to YUV conversion: true when enough of its 2x2
// blocks hold colours whose chroma lies so far apart (saturated red on blue,
// white or black) that the 4:2:0 average would visibly change them. Blocks
// with any transparency do not count.
bool needsSharpYuv(std::span<const std::uint8_t> rgba, int width, int height);

}  // namespace tessaline::CompressionEngine
