#pragma once

#include <cstddef>
#include <cstdio>
#include <vector>

// jpeglib.h needs FILE and size_t, declared above.
#include <jpeglib.h>

#include "platform/os/mapping.h"

namespace tessaline::codecs {

using platform::MappedBytes;

// How the blocks of each component lie: counts padded to whole MCUs.
struct BlockLayout {
  int width = 0;
  int height = 0;
  bool subsampled = false;  // 4:2:0
  int mcuColumns = 0;
  int mcuRows = 0;
  // Blocks per row and rows of blocks, luma then chroma, padded to whole MCUs.
  int lumaBlocksWide = 0;
  int lumaBlocksHigh = 0;
  int chromaBlocksWide = 0;
  int chromaBlocksHigh = 0;

  BlockLayout(int w, int h, bool sub) : width(w), height(h), subsampled(sub) {
    const int mcu = sub ? 16 : 8;
    mcuColumns = (w + mcu - 1) / mcu;
    mcuRows = (h + mcu - 1) / mcu;
    lumaBlocksWide = mcuColumns * (sub ? 2 : 1);
    lumaBlocksHigh = mcuRows * (sub ? 2 : 1);
    chromaBlocksWide = mcuColumns;
    chromaBlocksHigh = mcuRows;
  }
  int mcuSize() const { return subsampled ? 16 : 8; }
  int paddedWidth() const { return mcuColumns * mcuSize(); }
};

// Coefficients of one component, on memory of our own, handed to libjpeg as a
// "virtual" block array: each file written from them (one per scan script
// tried) reads the same blocks. Every block is written before any is read.
class CoefficientArray {
 public:
  CoefficientArray(int blocksWide, int blocksHigh)
      : blocksWide_(blocksWide),
        memory_(static_cast<std::size_t>(blocksWide) * static_cast<std::size_t>(blocksHigh) * sizeof(JBLOCK),
                platform::Contents::unspecified),
        rows_(static_cast<std::size_t>(blocksHigh)) {
    auto* first = reinterpret_cast<JBLOCK*>(memory_.data());
    for (std::size_t y = 0; y < rows_.size(); ++y) {
      rows_[y] = first + y * static_cast<std::size_t>(blocksWide);
    }
  }
  JBLOCKROW row(int y) { return rows_[static_cast<std::size_t>(y)]; }
  JBLOCKARRAY rows() { return rows_.data(); }
  int blocksHigh() const { return static_cast<int>(rows_.size()); }
  int blocksWide() const { return blocksWide_; }

 private:
  int blocksWide_;
  MappedBytes memory_;
  std::vector<JBLOCKROW> rows_;
};

}  // namespace tessaline::codecs
