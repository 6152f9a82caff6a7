#include <cmath>

#include "engine/compression_engine.h"
#include "engine/jpeg_settings.h"
#include "engine/webp_encoding.h"
#include "platform/imaging/encoders.h"
#include "platform/imaging/errors.h"

namespace tessaline::CompressionEngine {

Bytes encode(const platform::Image& image, OutputFormat format, double quality) {
  if (format == OutputFormat::webp) {
    return encodeWebP(image, quality);
  }
  // The encoders' scale: 1.0 is 100, their best; 0.1 is 10.
  const int encoderQuality = static_cast<int>(std::lround(quality * 100.0));
  try {
    switch (format) {
      case OutputFormat::jpeg:
        return platform::encodeJpeg(image, jpegSettings(encoderQuality));
      case OutputFormat::png:
        return platform::encodePng(image);
      case OutputFormat::heic:
        return platform::encodeHeic(image, encoderQuality);
      case OutputFormat::webp:
        break;
    }
  } catch (const platform::ImagingError& error) {
    if (error.reason() == platform::ImagingError::Reason::noEncoder) {
      throw CompressionError::unsupportedOutput(format);
    }
    throw CompressionError::encodingFailed();
  }
  throw CompressionError::encodingFailed();
}

}  // namespace tessaline::CompressionEngine
