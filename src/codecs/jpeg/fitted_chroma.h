#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codecs/jpeg/jpeg_writer.h"

namespace tessaline::codecs {

// 4:2:0 chroma fitted to the decoder's upsampling, one strip of MCUs at a
// time.
//
// Decoders rebuild each full-resolution chroma sample from the nearest
// half-resolution one (3/4) and its neighbour on that side (1/4), in each
// direction, edge samples repeated. Averaged back 2 x 2, that is the
// half-resolution chroma filtered with (1/8, 3/4, 1/8) across and down, so a
// plain 2 x 2 average A comes back blurred. The fitted chroma adds back what
// the filter takes from A, 2A - filter(A), within the conversion's range;
// the luma then keeps each pixel's light under the chroma the decoder will
// upsample from it.
class FittedChroma {
 public:
  explicit FittedChroma(const JpegPixels& pixels)
      : pixels_(pixels), halfWidth_((pixels.width + 1) / 2), halfHeight_((pixels.height + 1) / 2) {}

  // Fits the half-resolution rows `first` to `first + count - 1` and one
  // beyond each end, as far as the image goes. Strips come in order, and the
  // rows the strip before averaged already are kept, not averaged again.
  void fit(int first, int count);

  // Row y of the fitted samples into `cb` and `cr`, `count` columns (those
  // beyond the image repeat its last).
  void fittedRow(int y, float* cb, float* cr, std::size_t count) const;

  // The chroma a decoder shows along row y of the image, into `cb` and `cr`
  // (room for the image's width rounded up to even).
  void upsampledRow(int y, float* cb, float* cr);

 private:
  struct Plane {
    std::vector<float> average, across, fitted;
    std::vector<float> down;  // a row of the fitted chroma upsampled down, not yet across
  };

  const std::uint8_t* pixelRow(int y) const {
    return pixels_.data + static_cast<std::size_t>(y) * static_cast<std::size_t>(pixels_.width) * 3;
  }
  // Half-resolution row y (beyond the image, its last row) of rows held
  // from row `first` on.
  template <typename Rows>
  auto rowOf(Rows& rows, int first, int y) const -> decltype(rows.data()) {
    return rows.data() +
           static_cast<std::size_t>(std::clamp(y, 0, halfHeight_ - 1) - first) * static_cast<std::size_t>(halfWidth_);
  }

  const JpegPixels& pixels_;
  int halfWidth_;
  int halfHeight_;
  int averageFirst_ = 0;  // averaged (and filtered across) rows held: [averageFirst_, averageEnd_)
  int averageEnd_ = 0;
  int fittedFirst_ = 0;
  Plane cb_, cr_;
};

}  // namespace tessaline::codecs
