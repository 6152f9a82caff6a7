#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "codecs/jpeg/blocks.h"
#include "codecs/jpeg/fitted_chroma.h"
#include "codecs/jpeg/jpeg_writer.h"
#include "codecs/jpeg/quantisation.h"

namespace tessaline::codecs {

// The strip encoder: rows of MCUs converted, sampled, transformed and
// quantised into the block arrays, one strip of MCUs at a time.
class StripEncoder {
 public:
  // With `dc`, each block's exact DC (in steps) is kept there too, for
  // settleDc.
  StripEncoder(const JpegPixels& pixels, const BlockLayout& layout, const JpegSettings& settings,
               const std::array<std::uint16_t, 64>& chromaTable, ExactDc* dc = nullptr);

  void run(CoefficientArray& yBlocks, CoefficientArray& cbBlocks, CoefficientArray& crBlocks);

 private:
  const std::uint8_t* pixelAt(int x, int y) const {
    const int cx = std::min(x, pixels_.width - 1);
    const int cy = std::min(y, pixels_.height - 1);
    return pixels_.data +
           (static_cast<std::size_t>(cy) * static_cast<std::size_t>(pixels_.width) + static_cast<std::size_t>(cx)) *
               static_cast<std::size_t>(pixels_.channels);
  }

  // One strip of mcuSize rows into y_, cb_, cr_ at full resolution, edges
  // replicated into the padding; with 4:2:0 the chroma is then averaged 2 x 2
  // into the top-left quarter of cb_ and cr_ (a stride of stride_ / 2).
  void convertStrip(int mcuRow);

  void transformStrip(int mcuRow, CoefficientArray& yBlocks, CoefficientArray& cbBlocks, CoefficientArray& crBlocks);

  const JpegPixels& pixels_;
  ExactDc* dc_;
  const BlockLayout& layout_;
  const JpegSettings& settings_;
  Quantiser luma_;
  Quantiser chroma_;
  std::size_t stride_;
  std::vector<float> y_, cb_, cr_;
  std::unique_ptr<FittedChroma> fitted_;  // with sharp 4:2:0 chroma
  std::vector<float> shownCb_, shownCr_;  // its chroma as decoders show a row
  std::vector<float> light_;              // the light of each pixel of a row
};

}  // namespace tessaline::codecs
