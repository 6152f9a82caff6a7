/*
 * Hands the image to the encoder of the requested format, at a quality first brought into
 * minQuality...maxQuality, and returns that encoder's bytes. An ImagingError from the JPEG, PNG or
 * HEIC encoder leaves here as a CompressionError.
 */
#include <algorithm>

#include "engine/compression_engine.h"
#include "engine/heic_settings.h"
#include "engine/jpeg_settings.h"
#include "engine/png_settings.h"
#include "engine/webp_encoding.h"
#include "platform/imaging/errors.h"
#include "platform/imaging/heic_encoder.h"
#include "platform/imaging/jpeg_encoder.h"
#include "platform/imaging/png_encoder.h"
#include "platform/imaging/webp_encoder.h"

namespace tessaline::CompressionEngine {

Bytes encode(const platform::Image& image, OutputFormat format, int quality) {
  const int encoderQuality = std::clamp(quality, minQuality, maxQuality);
  // Returns ahead of the try block, so whatever encodeWebP throws reaches the caller untranslated.
  if (format == OutputFormat::webp) {
    return encodeWebP(image, encoderQuality);
  }
  try {
    switch (format) {
      case OutputFormat::jpeg:
        return platform::encodeJpeg(image, jpegSettings(encoderQuality));
      case OutputFormat::png:
        // Quality plays no part here: 10 and 100 give the same call.
        return platform::encodePng(image, pngLevel);
      case OutputFormat::heic:
        return platform::encodeHeic(image, heicSettings(encoderQuality));
      case OutputFormat::webp:
        break;
    }
  } catch (const platform::ImagingError& error) {
    // Only noEncoder names the format; other reasons become encodingFailed.
    if (error.reason() == platform::ImagingError::Reason::noEncoder) {
      throw CompressionError::unsupportedOutput(format);
    }
    throw CompressionError::encodingFailed();
  }
  throw CompressionError::encodingFailed();
}

}  // namespace tessaline::CompressionEngine
