#pragma once

#include "engine/compression_engine.h"

namespace tessaline::CompressionEngine {

// Lossy WebP in sRGB with straight alpha, with the settings webpSettings
// gives `quality`.
Bytes encodeWebP(const platform::Image& image, int quality);

}  // namespace tessaline::CompressionEngine
