#pragma once

#include <string>
#include <string_view>

namespace tessaline::platform {

// `text` lower-cased by Unicode's default full case mapping ("PNĞ" gives
// "pnğ"; the tool never sets a locale, so no language's special rules
// apply). Bytes that are not UTF-8 become U+FFFD.
std::string unicodeLowercased(std::string_view text);

}  // namespace tessaline::platform
