#pragma once

#include <cstdint>
#include <span>

#include "platform/imaging/image.h"
#include "platform/imaging/jpeg_writer.h"
#include "platform/os/bytes.h"

namespace tessaline::platform {

// Encoders for redrawn images (8-bit RGB, or RGBA with premultiplied colour,
// see drawing.h). Each writes the image upright with its ICC profile when it
// has one and no other metadata. They throw ImagingError on failure.

// Progressive three-component JPEG as `settings` ask (see jpeg_writer.h).
Bytes encodeJpeg(const Image& image, const JpegSettings& settings);

// Lossless PNG with straight alpha; RGB without an alpha channel when the
// image has none.
Bytes encodePng(const Image& image);

// What the HEVC encoder (x265) is asked for.
struct HeicSettings {
  double crf;          // constant rate factor, 0 (best) to 51
  const char* preset;  // x265 speed preset
  const char* tune;    // x265 tune, or "" for none
  const char* chroma;  // "420", "422" or "444"
  const char* x265 = "";  // further x265 options, "name=value" separated by spaces
};

// The settings for a quality of 1-100: one scale with the JPEG encoder, so
// that the same quality looks about the same in either format.
HeicSettings heicSettings(int quality);

// 8-bit HEIC (HEVC) at `quality` (1-100); ImagingError with reason noEncoder
// when the system has no HEVC encoder.
Bytes encodeHeic(const Image& image, int quality);
Bytes encodeHeic(const Image& image, const HeicSettings& settings);

// Lossy WebP of width x height pixels of 8-bit RGBA with straight alpha,
// rows packed, through libwebp's simple interface at `quality` (0-100).
Bytes encodeWebpRgba(std::span<const std::uint8_t> rgba, int width, int height, float quality);

}  // namespace tessaline::platform
