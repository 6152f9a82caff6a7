#pragma once

#include <array>
#include <cstdint>

#include "codecs/jpeg/jpeg_writer.h"

namespace tessaline::codecs {

// How the chroma of an image is sampled, and the chroma table it is
// quantised with.
struct ChromaChoice {
  bool subsampled = true;  // 4:2:0
  std::array<std::uint16_t, 64> table{};
};

// The sampling `settings` ask for; with JpegChroma::measured, 4:4:4 when the
// chroma detail that 4:2:0 would drop is large against the chroma step, with
// the table's AC steps scaled by fullChromaTableScale. Grey pixels take
// 4:2:0: their chroma is empty, and that is the fewest blocks.
ChromaChoice chooseChroma(const JpegPixels& pixels, const JpegSettings& settings);

}  // namespace tessaline::codecs
