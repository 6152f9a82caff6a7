#pragma once

#include <cstddef>
#include <cstdint>

namespace tessaline::CompressionEngine {

// Turns premultiplied RGBA into the straight alpha libwebp takes, in place:
// a pixel with alpha 0 or 255 is left alone; otherwise each colour byte C
// becomes min(255, (C * 255 + A / 2) / A) in integer arithmetic.
void straightenAlpha(std::uint8_t* rgba, std::size_t pixelCount);

}  // namespace tessaline::CompressionEngine
