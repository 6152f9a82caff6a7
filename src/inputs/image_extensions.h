#pragma once

#include <algorithm>
#include <array>
#include <string_view>

namespace tessaline {

// The accepted input extensions, lower case, without the dot. Callers
// lower-case an extension before asking.
inline constexpr std::array<std::string_view, 10> imageExtensions = {"jpg", "jpeg", "png",  "heic", "heif",
                                                                     "tif", "tiff", "webp", "gif",  "bmp"};

inline bool isImageExtension(std::string_view lowerCaseExtension) {
  return std::find(imageExtensions.begin(), imageExtensions.end(), lowerCaseExtension) != imageExtensions.end();
}

}  // namespace tessaline
