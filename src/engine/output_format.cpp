/*
 * Maps each output format to its fixed strings and back. The raw name is the single source: the
 * file extension is that same string, and parsing compares text against it.
 */
#include "engine/output_format.h"

namespace tessaline {

std::string_view rawValue(OutputFormat format) {
  switch (format) {
    case OutputFormat::jpeg:
      return "jpeg";
    case OutputFormat::heic:
      return "heic";
    case OutputFormat::png:
      return "png";
    case OutputFormat::webp:
      return "webp";
  }
  // Every enumerator returns above, so only a value cast from outside the enum gets here.
  return "jpeg";
}

std::string_view displayName(OutputFormat format) {
  switch (format) {
    case OutputFormat::jpeg:
      return "JPEG";
    case OutputFormat::heic:
      return "HEIC";
    case OutputFormat::png:
      return "PNG";
    case OutputFormat::webp:
      return "WebP";
  }
  return "JPEG";
}

std::string_view fileExtension(OutputFormat format) { return rawValue(format); }

bool supportsAlpha(OutputFormat format) { return format == OutputFormat::png || format == OutputFormat::webp; }

// A format missing from allOutputFormats could never be parsed.
std::optional<OutputFormat> outputFormatFromRawValue(std::string_view text) {
  for (OutputFormat format : allOutputFormats) {
    if (rawValue(format) == text) return format;
  }
  return std::nullopt;
}

}  // namespace tessaline
