#include "engine/memory_model.h"

#include <algorithm>

namespace tessaline::CompressionEngine {
namespace {

constexpr std::int64_t megabyte = std::int64_t{1} << 20;

// Measured with the release build on the corpus photos, one file alone,
// peak address space (VmPeak) above the process's before its first file:
// a 12.2-megapixel JPEG with orientation 6 to JPEG takes 84 MB (6.9 bytes
// per pixel), to PNG 121 MB (9.9), to WebP 119 MB (9.7), to HEIC 249 MB
// (20.4); a 17.9-megapixel one to JPEG 119 MB, to PNG and WebP 162 MB;
// with --max 1600 every format takes 50-75 MB. The decoded bitmap and the
// copy turned upright or converted from it take twice the decoded pixel's
// bytes; the rendered bitmap and the encoder's buffers take up to six bytes
// per output pixel, x265 eighteen; regions, tiles and huge-page alignment
// take the fixed part. Every measured file stays under this by 15 % or more.
// What the decoder holds beside the decoded bitmap, as the file decides it (a
// progressive JPEG's coefficient arrays, a WebP, GIF or BMP file's bytes read
// whole, ImageMagick's pixel cache, the ICC profile), is let go before the
// upright or colour copy is made: the decode takes the larger of the two.
// A 139-megapixel progressive JPEG with full-size chroma holds 834 MB of
// coefficients beside its 417 MB bitmap (1229 MB peak measured at --max
// 1600); with half-size chroma the coefficients take no more than the copy.
constexpr std::int64_t copiesOfDecoded = 2;
constexpr std::int64_t bytesPerOutputPixel = 6;
// HEIC: x265's frame buffers and libheif's plane besides the rendered
// bitmap; each x265 thread adds its stack and little else. The peaks of the
// corpus photos with one and two x265 threads all stay well under this (the
// heavy suite checks one against a cgroup's peak).
constexpr std::int64_t bytesPerHeicOutputPixel = 18;
constexpr std::int64_t bytesPerFile = 16 * megabyte;

}  // namespace

std::optional<std::int64_t> fileFootprint(const StoredLayout& stored, const Settings& sizing, OutputFormat format) {
  const std::int64_t longest = std::max(stored.width, stored.height);
  if (std::min(stored.width, stored.height) < 1 || longest > maxStoredSide ||
      exceedsPixelLimit(stored.width, stored.height)) {
    return std::nullopt;
  }
  const auto [width, height] = targetDimensions(stored.width, stored.height, sizing);
  const std::int64_t perOutputPixel = format == OutputFormat::heic ? bytesPerHeicOutputPixel : bytesPerOutputPixel;
  const std::int64_t decoded = stored.width * stored.height * std::max<std::int64_t>(stored.pixelBytes, 1);
  const std::int64_t decoding =
      std::max(decoded * copiesOfDecoded, decoded + std::max<std::int64_t>(stored.heldBytes, 0));
  return decoding + width * height * perOutputPixel + bytesPerFile;
}

}  // namespace tessaline::CompressionEngine
