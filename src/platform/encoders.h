#pragma once

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "platform/image.h"

namespace tessaline::platform {

using Bytes = std::vector<std::uint8_t>;

// Thrown when the system has no encoder for the requested format.
class NoEncoderError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Encoders for redrawn images (8-bit RGB, or RGBA with premultiplied colour,
// see drawing.h). Each writes the image upright with its ICC profile when it
// has one and no other metadata. They throw std::exception on failure.

// Progressive three-component JPEG at `quality` (1-100).
Bytes encodeJpeg(const Image& image, int quality);

// Lossless PNG with straight alpha; RGB without an alpha channel when the
// image has none.
Bytes encodePng(const Image& image);

// 8-bit HEIC (HEVC) at `quality` (1-100). NoEncoderError without HEVC encoder.
Bytes encodeHeic(const Image& image, int quality);

}  // namespace tessaline::platform
