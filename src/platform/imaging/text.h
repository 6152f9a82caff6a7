#pragma once

#include <string>
#include <string_view>

namespace tessaline::platform {

// In the imaging layer because the case mapping is GLib's, whose Unicode
// tables the operating-system layer does not link.

// `text` lower-cased by Unicode's default full case mapping ("PNĞ" gives
// "pnğ"; the tool never sets a locale, so no language's special rules
// apply). Bytes that are not UTF-8 become U+FFFD.
std::string unicodeLowercased(std::string_view text);

}  // namespace tessaline::platform
