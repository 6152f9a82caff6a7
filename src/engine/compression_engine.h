#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "engine/compression_error.h"
#include "engine/output_format.h"
#include "platform/imaging/image.h"
#include "platform/os/bytes.h"

// The stateless operations that load, size, render and encode one image and
// name its output. Every failure is thrown as a CompressionError.
namespace tessaline::CompressionEngine {

using platform::Bytes;

// The run's sizing choice. `maxDimension` is read only when `resize` is set.
struct Settings {
  bool resize = false;
  std::int64_t maxDimension = 0;
};

// Engine limits.
inline constexpr std::int64_t maxPixelCount = 140'000'000;
inline constexpr std::int64_t maxStoredSide = 120'000;
inline constexpr std::int64_t minEffectiveLimit = 64;
inline constexpr std::int64_t maxEffectiveLimit = 100'000;

// The quality scale of every encoder: a quality below the floor is taken as
// the floor, one above the top as the top.
inline constexpr int minQuality = 10;
inline constexpr int maxQuality = 100;

// True when a width x height bitmap has more than maxPixelCount pixels,
// worked out without overflow; a side below 1 never exceeds the limit.
bool exceedsPixelLimit(std::int64_t width, std::int64_t height);

// The output size: unchanged without `resize` or when the longest side is
// within the limit (clamped to 64...100,000); otherwise scaled so that the
// longest side equals the limit, halves rounded away from zero, sides >= 1.
std::pair<std::int64_t, std::int64_t> targetDimensions(std::int64_t width, std::int64_t height,
                                                       const Settings& settings);

// What the header of a file says of its first image, before any pixel is
// decoded: its stored size, the bytes per pixel of its decoded bitmap, and
// the memory its decoder holds beside the bitmaps (coefficient arrays, the
// file's bytes where they are read whole, metadata).
struct StoredLayout {
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::int64_t pixelBytes = 0;
  std::int64_t heldBytes = 0;
};

// The layout of the file's first image; nothing when no decoder accepts the
// file. Never throws.
std::optional<StoredLayout> storedLayout(const std::filesystem::path& url);

// Decodes the first image of the file at full resolution, upright, eagerly.
platform::Image fullImage(const std::filesystem::path& url);

// Redraws `image` into a fresh 8-bit RGB(A) bitmap of exactly width x height:
// premultiplied alpha when `hasAlpha`, otherwise flattened onto white. An RGB
// image keeps its own colour space; any other model becomes sRGB.
platform::Image render(const platform::Image& image, std::int64_t width, std::int64_t height, bool hasAlpha);

// The complete bytes of the output file at `quality`, clamped to
// minQuality...maxQuality.
Bytes encode(const platform::Image& image, OutputFormat format, int quality);

// The output name: the input's base name (final extension removed), the
// suffix with Unicode white space and line breaks trimmed from both ends
// ("-tessaline" when nothing is left) and the format's extension.
std::string suggestedFilename(const std::filesystem::path& input, OutputFormat format, std::string_view suffix);

// The name itself for number 1, stem-2.ext, stem-3.ext, ... after it.
std::string numberedName(const std::string& suggestedName, std::uint64_t number);

// `folder/suggestedName`, or the first of stem-2.ext, stem-3.ext, ... that
// names nothing (a folder counts as taken).
std::filesystem::path uniqueDestination(const std::filesystem::path& folder, const std::string& suggestedName);

}  // namespace tessaline::CompressionEngine
