/*
 * Turns pixels into quantised coefficients one MCU row at a time, so the float planes hold a strip
 * and not the whole image. For each strip, run has convertStrip fill y_, cb_ and cr_, then
 * transformStrip read them, so the two must agree on how the chroma is packed. The next strip
 * overwrites the same planes. Pixels, layout and settings are held by reference, and the exact DC
 * by pointer, so they must outlive the encoder.
 */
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
  // Grey input has no chroma to fit. In the cases that fail this test fitted_ stays null, which is
  // what the later steps check, and the row buffers stay empty.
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
  // Counted in chroma rows, half the luma ones: with 16 rows to a strip, strip 3 starts at row 48
  // and asks for fit(24, 8).
  if (fitted_) fitted_->fit(top / 2, rows / 2);
  const int real = pixels_.width;
  for (int r = 0; r < rows; ++r) {
    float* y = y_.data() + static_cast<std::size_t>(r) * stride_;
    float* cb = cb_.data() + static_cast<std::size_t>(r) * stride_;
    float* cr = cr_.data() + static_cast<std::size_t>(r) * stride_;
    // The row copied lies in this strip and is already converted, since rows go top down. With
    // height 20 and 16-row strips, strip 1 has top 16, so its rows 4 to 15 copy row 3.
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
    convertRow(line, pixels_.channels, real, y, cb, cr);
    if (fitted_) {
      pixelLight(line, real, light_.data());
      // Comes before the padding is filled, so that the columns to the right replicate the row's
      // final values.
      keepLight(y, cb, cr, light_.data(), shownCb_.data(), shownCr_.data(), real);
    }
    // Right of the image: its last column again.
    std::fill(y + real, y + width, y[real - 1]);
    std::fill(cb + real, cb + width, cb[real - 1]);
    std::fill(cr + real, cr + width, cr[real - 1]);
  }
  // Full-resolution chroma is ready as it stands. Subsampled grey needs no packing either, as
  // zeros read the same at any stride.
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
    // Packing in place is sound because writing never overtakes reading: with a stride of 32,
    // output row 1 starts at 16 while its input starts at 64.
    float* cbOut = cb_.data() + static_cast<std::size_t>(r) * half;
    float* crOut = cr_.data() + static_cast<std::size_t>(r) * half;
    if (fitted_) {
      // The fitted rows take the place of averages, overwriting the per-pixel chroma that
      // keepLight has finished with.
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

void StripEncoder::transformStrip(int mcuRow, CoefficientArray& yBlocks, CoefficientArray& cbBlocks,
                                  CoefficientArray& crBlocks) {
  const int lumaRows = layout_.subsampled ? 2 : 1;
  const std::size_t wide = static_cast<std::size_t>(layout_.lumaBlocksWide);
  for (int by = 0; by < lumaRows; ++by) {
    // Under 4:2:0 MCU row 3 fills luma block rows 6 and 7, the second read from 8 sample rows
    // further down.
    const int row = mcuRow * lumaRows + by;
    // The exact DCs go row by row, as settleDc indexes them, into vectors that must already have
    // their full size.
    transformBlocks(y_.data() + static_cast<std::size_t>(by) * 8 * stride_, stride_, layout_.lumaBlocksWide,
                    luma_.reciprocal.data(), luma_.roundingBias, yBlocks.row(row)[0],
                    dc_ ? dc_->luma.data() + static_cast<std::size_t>(row) * wide : nullptr);
  }
  // Must match the packing convertStrip leaves. Chroma has one block row to an MCU row either way,
  // so mcuRow indexes it directly.
  const std::size_t chromaStride = layout_.subsampled ? stride_ / 2 : stride_;
  const std::size_t at = static_cast<std::size_t>(mcuRow) * static_cast<std::size_t>(layout_.chromaBlocksWide);
  transformBlocks(cb_.data(), chromaStride, layout_.chromaBlocksWide, chroma_.reciprocal.data(), chroma_.roundingBias,
                  cbBlocks.row(mcuRow)[0], dc_ ? dc_->cb.data() + at : nullptr);
  transformBlocks(cr_.data(), chromaStride, layout_.chromaBlocksWide, chroma_.reciprocal.data(), chroma_.roundingBias,
                  crBlocks.row(mcuRow)[0], dc_ ? dc_->cr.data() + at : nullptr);
}

}  // namespace tessaline::codecs
