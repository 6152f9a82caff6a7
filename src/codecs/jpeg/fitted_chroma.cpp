/*
 * Averages RGB pixels into half-resolution chroma, sharpens it against the blur of the decoder's
 * upsampling, and predicts what the decoder will then show. Samples pass from average through
 * across, the horizontal filter, to fitted, which both row readers use. These buffers hold a
 * sliding window of rows, so a strip must be fitted before its rows are read.
 */
#include "codecs/jpeg/fitted_chroma.h"

#include <algorithm>
#include <utility>

#include "codecs/jpeg/colour_space.h"

namespace tessaline::codecs {

void FittedChroma::fit(int first, int count) {
  // Reading the strip upsampled takes fitted rows one beyond it, and the vertical filter takes
  // averages one beyond those. With first 8 and count 8 in a tall image, averages cover rows 6 to
  // 17 and fitted rows 7 to 16.
  const int averageFirst = std::max(0, first - 2);
  const int averageEnd = std::min(halfHeight_, first + count + 2);
  // The first row still to be averaged. After a strip of rows 0 to 7 the averages reach row 9, so
  // the next strip, from 8, keeps rows 6 to 9 and starts at 10; without overlap it starts at
  // averageFirst.
  const int kept = averageFirst >= averageFirst_ && averageFirst < averageEnd_ ? averageEnd_ : averageFirst;
  fittedFirst_ = std::max(0, first - 1);
  const int fittedEnd = std::min(halfHeight_, first + count + 1);
  const std::size_t wide = static_cast<std::size_t>(halfWidth_);
  const auto rows = static_cast<std::size_t>(averageEnd - averageFirst);
  const auto keptFrom = static_cast<std::size_t>(averageFirst - averageFirst_) * wide;
  const auto keptUpTo = static_cast<std::size_t>(kept - averageFirst_) * wide;
  for (Plane* plane : {&cb_, &cr_}) {
    for (std::vector<float>* held : {&plane->average, &plane->across}) {
      // The kept rows move to the front before the resize, which could otherwise cut them off when
      // the last strip is shorter.
      if (kept > averageFirst) std::copy(held->begin() + keptFrom, held->begin() + keptUpTo, held->begin());
      held->resize(rows * wide);
    }
    plane->fitted.resize(static_cast<std::size_t>(fittedEnd - fittedFirst_) * wide);
    plane->down.resize(wide);
  }
  averageFirst_ = averageFirst;
  averageEnd_ = averageEnd;
  for (int y = kept; y < averageEnd; ++y) {
    float* cb = rowOf(cb_.average, averageFirst_, y);
    float* cr = rowOf(cr_.average, averageFirst_, y);
    const std::uint8_t* top = pixelRow(2 * y);
    // In an image of odd height the last row pairs with itself.
    const std::uint8_t* bottom = pixelRow(std::min(2 * y + 1, pixels_.height - 1));
    // The conversion is linear: the chroma of the four pixels' mean.
    averageChroma(top, bottom, pixels_.width, cb, cr);
    for (Plane* plane : {&cb_, &cr_}) {
      const float* in = rowOf(plane->average, averageFirst_, y);
      float* out = rowOf(plane->across, averageFirst_, y);
      const int last = halfWidth_ - 1;
      out[0] = 0.75f * in[0] + 0.125f * (in[0] + in[std::min(1, last)]);
      for (int x = 1; x < last; ++x) out[x] = 0.75f * in[x] + 0.125f * (in[x - 1] + in[x + 1]);
      if (last > 0) out[last] = 0.75f * in[last] + 0.125f * (in[last - 1] + in[last]);
    }
  }
  for (int y = fittedFirst_; y < fittedEnd; ++y) {
    for (Plane* plane : {&cb_, &cr_}) {
      const float* average = rowOf(plane->average, averageFirst_, y);
      const float* above = rowOf(plane->across, averageFirst_, y - 1);
      const float* here = rowOf(plane->across, averageFirst_, y);
      const float* below = rowOf(plane->across, averageFirst_, y + 1);
      float* out = rowOf(plane->fitted, fittedFirst_, y);
      for (int x = 0; x < halfWidth_; ++x) {
        const float blurred = 0.75f * here[x] + 0.125f * (above[x] + below[x]);
        // A lone 40 among zeros becomes 30 across and 22.5 after the vertical step, so it is
        // stored as 80 - 22.5 = 57.5.
        out[x] = std::clamp(2.0f * average[x] - blurred, -127.5f, 127.5f);
      }
    }
  }
}

void FittedChroma::fittedRow(int y, float* cb, float* cr, std::size_t count) const {
  const auto wide = static_cast<std::size_t>(halfWidth_);
  for (auto [plane, out] : {std::pair{&cb_, cb}, std::pair{&cr_, cr}}) {
    const float* row = rowOf(plane->fitted, fittedFirst_, y);
    std::copy_n(row, std::min(count, wide), out);
    if (count > wide) std::fill(out + wide, out + count, row[wide - 1]);
  }
}

void FittedChroma::upsampledRow(int y, float* cb, float* cr) {
  const int j = y / 2;
  // The neighbour on the side where y lies: rows 4 and 5 both sit in half-resolution row 2, but 4
  // leans on row 1 and 5 on row 3.
  const int nj = std::clamp(y % 2 ? j + 1 : j - 1, 0, halfHeight_ - 1);
  for (auto [plane, out] : {std::pair{&cb_, cb}, std::pair{&cr_, cr}}) {
    const float* near = rowOf(plane->fitted, fittedFirst_, j);
    const float* far = rowOf(plane->fitted, fittedFirst_, nj);
    float* down = plane->down.data();
    for (int i = 0; i < halfWidth_; ++i) down[i] = 0.75f * near[i] + 0.25f * far[i];
    const int last = halfWidth_ - 1;
    out[0] = down[0];
    out[1] = 0.75f * down[0] + 0.25f * down[std::min(1, last)];
    for (int i = 1; i < last; ++i) {
      out[2 * i] = 0.75f * down[i] + 0.25f * down[i - 1];
      out[2 * i + 1] = 0.75f * down[i] + 0.25f * down[i + 1];
    }
    if (last > 0) {
      out[2 * last] = 0.75f * down[last] + 0.25f * down[last - 1];
      out[2 * last + 1] = down[last];
    }
  }
}

}  // namespace tessaline::codecs
