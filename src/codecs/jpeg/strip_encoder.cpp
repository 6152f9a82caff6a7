#include "codecs/jpeg/strip_encoder.h"

#include "codecs/jpeg/colour_space.h"
#include "codecs/jpeg/dct.h"

namespace tessaline::codecs {

StripEncoder::StripEncoder(const JpegPixels& pixels, const BlockLayout& layout, const JpegSettings& settings,
                         const std::array<std::uint16_t, 64>& chromaTable, ExactDc* dc)
    : pixels_(pixels),
      dc_(dc),
      layout_(layout),
      settings_(settings),
      luma_(settings.lumaTable, settings.roundingBias),
      chroma_(chromaTable, settings.roundingBias),
      stride_(static_cast<std::size_t>(layout.paddedWidth())),
      y_(stride_ * static_cast<std::size_t>(layout.mcuSize())),
      cb_(y_.size()),
      cr_(y_.size()) {
  if (layout.subsampled && pixels.channels == 3 && settings.sharpChroma) {
    fitted_ = std::make_unique<FittedChroma>(pixels);
    shownCb_.resize(stride_);
    shownCr_.resize(stride_);
    light_.resize(stride_);
  }
}

void StripEncoder::run(CoefficientArray& yBlocks, CoefficientArray& cbBlocks, CoefficientArray& crBlocks) {
  for (int mcuRow = 0; mcuRow < layout_.mcuRows; ++mcuRow) {
    convertStrip(mcuRow);
    transformStrip(mcuRow, yBlocks, cbBlocks, crBlocks);
  }
}

void StripEncoder::convertStrip(int mcuRow) {
  const int rows = layout_.mcuSize();
  const int width = layout_.paddedWidth();
  const int top = mcuRow * rows;
  const bool grey = pixels_.channels == 1;
  if (fitted_) fitted_->fit(top / 2, rows / 2);
  const int real = pixels_.width;
  for (int r = 0; r < rows; ++r) {
    float* y = y_.data() + static_cast<std::size_t>(r) * stride_;
    float* cb = cb_.data() + static_cast<std::size_t>(r) * stride_;
    float* cr = cr_.data() + static_cast<std::size_t>(r) * stride_;
    if (top + r >= pixels_.height) {
      // Below the image: its last row again.
      const std::size_t last = static_cast<std::size_t>(pixels_.height - 1 - top) * stride_;
      std::copy_n(y_.data() + last, stride_, y);
      std::copy_n(cb_.data() + last, stride_, cb);
      std::copy_n(cr_.data() + last, stride_, cr);
      continue;
    }
    const std::uint8_t* line = pixelAt(0, top + r);
    if (fitted_) fitted_->upsampledRow(top + r, shownCb_.data(), shownCr_.data());
    for (int x = 0; x < real; ++x) {
      const std::uint8_t* p = line + static_cast<std::size_t>(x) * static_cast<std::size_t>(pixels_.channels);
      if (grey) {
        y[x] = static_cast<float>(p[0]) - 128.0f;
        cb[x] = 0;
        cr[x] = 0;
        continue;
      }
      const float R = p[0], G = p[1], B = p[2];
      y[x] = lumaOf(R, G, B) - 128.0f;
      cb[x] = blueOf(R, G, B);
      cr[x] = redOf(R, G, B);
    }
    if (fitted_) {
      pixelLight(line, real, light_.data());
      keepLight(y, cb, cr, light_.data(), shownCb_.data(), shownCr_.data(), real);
    }
    // Right of the image: its last column again.
    std::fill(y + real, y + width, y[real - 1]);
    std::fill(cb + real, cb + width, cb[real - 1]);
    std::fill(cr + real, cr + width, cr[real - 1]);
  }
  if (!layout_.subsampled || grey) {
    if (layout_.subsampled) {
      std::fill(cb_.begin(), cb_.end(), 0.0f);
      std::fill(cr_.begin(), cr_.end(), 0.0f);
    }
    return;
  }
  const std::size_t half = stride_ / 2;
  for (int r = 0; r < rows / 2; ++r) {
    const float* cb0 = cb_.data() + static_cast<std::size_t>(2 * r) * stride_;
    const float* cr0 = cr_.data() + static_cast<std::size_t>(2 * r) * stride_;
    float* cbOut = cb_.data() + static_cast<std::size_t>(r) * half;
    float* crOut = cr_.data() + static_cast<std::size_t>(r) * half;
    if (fitted_) {
      fitted_->fittedRow(top / 2 + r, cbOut, crOut, half);
      continue;
    }
    for (std::size_t x = 0; x < half; ++x) {
      const std::size_t i = 2 * x;
      cbOut[x] = 0.25f * (cb0[i] + cb0[i + 1] + cb0[i + stride_] + cb0[i + stride_ + 1]);
      crOut[x] = 0.25f * (cr0[i] + cr0[i + 1] + cr0[i + stride_] + cr0[i + stride_ + 1]);
    }
  }
}

void StripEncoder::transformStrip(int mcuRow, CoefficientArray& yBlocks, CoefficientArray& cbBlocks, CoefficientArray& crBlocks) {
  float coefficients[64];
  const int lumaRows = layout_.subsampled ? 2 : 1;
  const std::size_t wide = static_cast<std::size_t>(layout_.lumaBlocksWide);
  for (int by = 0; by < lumaRows; ++by) {
    JBLOCKROW out = yBlocks.row(mcuRow * lumaRows + by);
    for (std::size_t bx = 0; bx < wide; ++bx) {
      forwardDct(y_.data() + static_cast<std::size_t>(by) * 8 * stride_ + bx * 8, stride_, coefficients);
      luma_.quantise(coefficients, out[bx]);
      if (dc_) dc_->luma[static_cast<std::size_t>(mcuRow * lumaRows + by) * wide + bx] = coefficients[0] * luma_.reciprocal[0];
    }
  }
  const std::size_t chromaStride = layout_.subsampled ? stride_ / 2 : stride_;
  JBLOCKROW cbOut = cbBlocks.row(mcuRow);
  JBLOCKROW crOut = crBlocks.row(mcuRow);
  for (std::size_t bx = 0; bx < static_cast<std::size_t>(layout_.chromaBlocksWide); ++bx) {
    const std::size_t at = static_cast<std::size_t>(mcuRow) * static_cast<std::size_t>(layout_.chromaBlocksWide) + bx;
    forwardDct(cb_.data() + bx * 8, chromaStride, coefficients);
    chroma_.quantise(coefficients, cbOut[bx]);
    if (dc_) dc_->cb[at] = coefficients[0] * chroma_.reciprocal[0];
    forwardDct(cr_.data() + bx * 8, chromaStride, coefficients);
    chroma_.quantise(coefficients, crOut[bx]);
    if (dc_) dc_->cr[at] = coefficients[0] * chroma_.reciprocal[0];
  }
}

}  // namespace tessaline::codecs
