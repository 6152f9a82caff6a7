#pragma once

#include <cstdint>
#include <vector>

namespace tessaline::platform {

// The bytes of a file, encoded or read.
using Bytes = std::vector<std::uint8_t>;

}  // namespace tessaline::platform
