#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace tessaline {

// The closed set of formats the tool writes, in declaration order.
enum class OutputFormat { jpeg, heic, png, webp };

inline constexpr std::array<OutputFormat, 4> allOutputFormats = {OutputFormat::jpeg, OutputFormat::heic,
                                                                 OutputFormat::png, OutputFormat::webp};

// "jpeg", "heic", "png", "webp": the name on the command line and the id.
std::string_view rawValue(OutputFormat format);

// "JPEG", "HEIC", "PNG", "WebP": the name shown in messages.
std::string_view displayName(OutputFormat format);

// The extension of an output file; always the raw value ("jpeg", never "jpg").
std::string_view fileExtension(OutputFormat format);

// True for the formats that can store an alpha channel (PNG and WebP).
bool supportsAlpha(OutputFormat format);

// The format whose raw value equals `text` exactly, letter case included.
std::optional<OutputFormat> outputFormatFromRawValue(std::string_view text);

}  // namespace tessaline
