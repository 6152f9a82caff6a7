#pragma once

#include <filesystem>

namespace tessaline::testing {

// Writes a small gradient image of the given size to `path`, in the format
// its extension names (jpg, png, webp, tif, gif, heic). With `alpha`, the
// left half is fully transparent and the right half opaque.
void writeTestImage(const std::filesystem::path& path, int width, int height, bool alpha = false);

// Width and height of the image at `path` as stored, or {0, 0} when it
// cannot be read.
std::pair<int, int> storedSize(const std::filesystem::path& path);

}  // namespace tessaline::testing
