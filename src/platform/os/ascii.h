#pragma once

#include <algorithm>
#include <string>

namespace tessaline::platform {

// `text` with ASCII capitals made small; every other byte unchanged, so that
// a name's bytes are compared as the file system stores them.
inline std::string asciiLowercased(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
  });
  return text;
}

}  // namespace tessaline::platform
