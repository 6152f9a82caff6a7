#pragma once

#include <string_view>

namespace tessaline::platform {

// Hands `text` to standard error in one write(2), unbuffered, retrying after
// interruptions and short writes. Errors of the stream itself are ignored.
void writeStandardError(std::string_view text);

}  // namespace tessaline::platform
