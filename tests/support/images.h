#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

namespace tessaline::testing {

// Writes a small gradient image of the given size to `path`, in the format
// its extension names (jpg, png, webp, tif, gif, heic). With `alpha`, the
// left half is fully transparent and the right half opaque.
void writeTestImage(const std::filesystem::path& path, int width, int height, bool alpha = false);

// Width and height of the image at `path` as stored, or {0, 0} when it
// cannot be read.
std::pair<int, int> storedSize(const std::filesystem::path& path);

// Writes an image of random pixels, which does not compress (its PNG is
// large, a truncated copy is missing real data), in the format its extension
// names.
void writeNoiseImage(const std::filesystem::path& path, int width, int height);

// Writes `bytes` to `path` and returns the path.
std::filesystem::path saveBytes(const std::vector<std::uint8_t>& bytes, const std::filesystem::path& path);
std::vector<std::uint8_t> readBytes(const std::filesystem::path& path);

// The CRC-32 that PNG chunks and zlib use.
std::uint32_t crc32(std::string_view data);

}  // namespace tessaline::testing
