#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "platform/os/bytes.h"

namespace tessaline::codecs {

using platform::Bytes;

// How the two chroma components are sampled.
enum class JpegChroma {
  subsampled,  // 4:2:0: one chroma sample per 2 x 2 pixels
  full,        // 4:4:4
  measured,    // 4:2:0 unless the image's chroma detail asks for 4:4:4 (see chromaDetailLimit)
};

// Why a JPEG could not be written: no pixels, a size or profile a JPEG file
// can't hold, a table step out of range, or libjpeg's own failure.
class JpegWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Everything the JPEG writer is told; it decides nothing on its own beyond
// what these ask it to measure.
struct JpegSettings {
  // Quantisation tables in natural (row-major) order, 1 to 255.
  std::array<std::uint16_t, 64> lumaTable{};
  std::array<std::uint16_t, 64> chromaTable{};

  JpegChroma chroma = JpegChroma::measured;
  // With JpegChroma::measured: 4:4:4 is taken when the mean squared chroma
  // detail that 4:2:0 would drop, divided by the square of the chroma table's
  // step at (1, 1), exceeds this.
  float chromaDetailLimit = 6.0f;
  // Multiplies the chroma table's AC steps (up to 255) when 4:4:4 is taken
  // by measurement: a finer sampling grid affords a coarser step, and the
  // file costs about what 4:2:0 would have.
  float fullChromaTableScale = 4.5f;

  // 4:2:0 chroma fitted to what decoders show, and the luma to the light of
  // each pixel: decoders upsample chroma with 3/4-1/4 weights, which blurs a
  // plain 2 x 2 average further and darkens saturated edges. With it, the
  // half-resolution chroma is sharpened by what that blur takes away, and
  // each pixel's luma is chosen so that, with the chroma a decoder will
  // give it, its light (linear luminance) is its own. Off, a plain 2 x 2
  // average.
  bool sharpChroma = true;

  // Rounding of the AC coefficients: a coefficient of c steps becomes
  // floor(|c| + 0.5 - roundingBias) in magnitude (0 is plain rounding; more
  // is a dead zone around 0).
  float roundingBias = 0.1f;
  // A block's DC takes the level of the block coded before it when its own
  // lies within 0.5 + dcReuse steps of it (0: plain rounding): flat areas
  // whose mean sits near a rounding boundary then keep one level instead of
  // flickering between two, which costs bits and shows as blotches.
  float dcReuse = 0.1f;

  // Try several progressive scan scripts and keep the smallest file; off,
  // libjpeg's standard progression.
  bool searchScans = true;
  // On an image of more than twice this many MCUs, the scripts are compared
  // on every n-th MCU row (about this many MCUs, at least 8 rows) and the
  // image is written once; 0 compares them on the whole image.
  int scanSampleMcus = 1500;
};

// Packed 8-bit pixels, `channels` 1 (grey) or 3 (RGB) per pixel, rows top to
// bottom with no gaps.
struct JpegPixels {
  const std::uint8_t* data = nullptr;
  int width = 0;
  int height = 0;
  int channels = 3;
};

// A progressive, three-component YCbCr JPEG (grey input too) with optimised
// Huffman tables, a JFIF APP0 segment and, when `iccProfile` is not empty,
// the profile in APP2 "ICC_PROFILE" segments; no other metadata. Our code
// converts, samples, transforms and quantises; libjpeg codes the
// coefficients. Throws JpegWriteError (std::bad_alloc when memory runs out).
Bytes writeJpeg(const JpegPixels& pixels, std::string_view iccProfile, const JpegSettings& settings);

}  // namespace tessaline::codecs
