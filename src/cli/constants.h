#pragma once

#include <array>
#include <string>
#include <string_view>

namespace tessaline {

inline constexpr std::string_view toolVersion = TESSALINE_VERSION;

// The accepted input extensions, lower case, without the dot. Callers
// lower-case an extension before asking.
inline constexpr std::array<std::string_view, 10> imageExtensions = {
    "jpg", "jpeg", "png", "heic", "heif", "tif", "tiff", "webp", "gif", "bmp"};

bool isImageExtension(std::string_view lowerCaseExtension);

// `text` with ASCII capitals made small; every other byte unchanged.
std::string asciiLowercased(std::string text);

}  // namespace tessaline
