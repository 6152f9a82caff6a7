#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace tessaline::platform {

// In the imaging layer because the case mapping is GLib's, whose Unicode
// tables the operating-system layer does not link.

// `text` lower-cased by Unicode's default full case mapping ("PNĞ" gives
// "pnğ"; the tool never sets a locale, so no language's special rules
// apply). Bytes that are not UTF-8 become U+FFFD.
std::string unicodeLowercased(std::string_view text);

// `text` with ASCII capitals made small; every other byte unchanged.
inline std::string asciiLowercased(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
  });
  return text;
}

}  // namespace tessaline::platform
