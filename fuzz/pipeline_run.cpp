#include "pipeline_run.h"

#include <algorithm>
#include <stdexcept>

#include "engine/compression_engine.h"
#include "engine/compression_error.h"
#include "engine/output_format.h"
#include "platform/image_source.h"

namespace tessaline::fuzzing {

namespace engine = CompressionEngine;

int runPipeline(const std::filesystem::path& path) {
  if (const auto source = platform::ImageSource::open(path)) {
    const std::int64_t width = source->storedWidth();
    const std::int64_t height = source->storedHeight();
    const bool withinEngineLimits = std::max(width, height) <= engine::maxStoredSide &&
                                    static_cast<double>(width) * static_cast<double>(height) <=
                                        static_cast<double>(engine::maxPixelCount);
    if (withinEngineLimits && static_cast<double>(width) * static_cast<double>(height) >
                                  static_cast<double>(fuzzPixelBudget)) {
      return 0;
    }
  }

  platform::Image decoded;
  try {
    decoded = engine::fullImage(path);
  } catch (const CompressionError&) {
    return 0;
  }
  if (decoded.width() < 1 || decoded.height() < 1) {
    throw std::logic_error("fullImage returned an empty image");
  }

  engine::Settings settings;
  settings.resize = true;
  settings.maxDimension = 64;
  const auto [width, height] = engine::targetDimensions(decoded.width(), decoded.height(), settings);

  int encoded = 0;
  for (const bool keepAlpha : {false, true}) {
    if (keepAlpha && !decoded.hasAlpha()) continue;
    platform::Image rendered;
    try {
      rendered = engine::render(decoded, width, height, keepAlpha);
    } catch (const CompressionError&) {
      continue;
    }
    if (rendered.width() != width || rendered.height() != height) {
      throw std::logic_error("render returned an image of the wrong size");
    }
    // As in the batch run: alpha is kept only where the format has it too.
    for (const OutputFormat format : {OutputFormat::jpeg, OutputFormat::heic, OutputFormat::png, OutputFormat::webp}) {
      if ((supportsAlpha(format) && decoded.hasAlpha()) != keepAlpha) continue;
      try {
        const engine::Bytes bytes = engine::encode(rendered, format, 0.7);
        if (bytes.empty()) throw std::logic_error("encode returned no bytes");
        ++encoded;
      } catch (const CompressionError&) {
      }
    }
  }
  return encoded;
}

}  // namespace tessaline::fuzzing
