#pragma once

#include "platform/imaging/image.h"
#include "platform/os/bytes.h"

namespace tessaline::platform {

// What the HEVC encoder (x265) is asked for.
struct HeicSettings {
  double crf;             // constant rate factor, 0 (best) to 51
  const char* preset;     // x265 speed preset
  const char* tune;       // x265 tune, or "" for none
  const char* chroma;     // "420", "422" or "444"
  const char* x265 = "";  // further x265 options, "name=value" separated by spaces
};

// 8-bit HEIC (HEVC) of a redrawn image (see drawing.h), upright, with its ICC
// profile when it has one and no other metadata; premultiplied RGBA is
// composited over white. Throws ImagingError, with reason noEncoder when the
// system has no HEVC encoder.
Bytes encodeHeic(const Image& image, const HeicSettings& settings);

}  // namespace tessaline::platform
