#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/compression_engine.h"

namespace tessaline::CompressionEngine {

// Turns premultiplied RGBA into the straight alpha libwebp takes, in place:
// a pixel with alpha 0 or 255 is left alone; otherwise each colour byte C
// becomes min(255, (C * 255 + A / 2) / A) in integer arithmetic.
void straightenAlpha(std::uint8_t* rgba, std::size_t pixelCount);

// Lossy WebP in sRGB with straight alpha, with the settings webpSettings
// gives `quality`.
Bytes encodeWebP(const platform::Image& image, int quality);

}  // namespace tessaline::CompressionEngine
