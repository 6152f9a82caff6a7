#pragma once

#include <cstdint>
#include <span>

#include "platform/os/bytes.h"

namespace tessaline::platform {

// What libwebp's lossy encoder is asked for: the fields of its WebPConfig
// that we set; the rest keep the library's defaults (no worker threads).
struct WebpSettings {
  float quality = 75;       // libwebp's quality factor, 0 (smallest) to 100
  int method = 4;           // effort, 0 (fastest) to 6 (smallest files)
  int snsStrength = 50;     // spatial noise shaping, 0 to 100
  int filterStrength = 60;  // loop filter, 0 (off) to 100
  int filterSharpness = 0;  // loop filter sharpness, 0 (filters most) to 7
  bool autofilter = false;  // let the encoder pick each segment's filter strength
  int segments = 4;         // segments of the picture, 1 to 4
  bool sharpYuv = false;    // iterative RGB to YUV 4:2:0 conversion (sharper colour edges)
};

// Lossy WebP of width x height pixels of 8-bit RGBA with straight alpha,
// rows packed, through libwebp's advanced interface.
Bytes encodeWebpRgba(std::span<const std::uint8_t> rgba, int width, int height, const WebpSettings& settings);

}  // namespace tessaline::platform
