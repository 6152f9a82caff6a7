#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "codecs/jpeg/blocks.h"
#include "platform/os/bytes.h"

namespace tessaline::codecs {

using platform::Bytes;

// A progressive scan script: the scans of a file, in order.
using Script = std::vector<jpeg_scan_info>;

// One file from the block arrays with `script`, through libjpeg: JFIF APP0,
// the profile in APP2 "ICC_PROFILE" segments when `iccProfile` is not empty,
// the two tables, optimised Huffman tables. Throws JpegWriteError
// (std::bad_alloc when memory runs out).
Bytes writeCoefficients(const BlockLayout& layout, CoefficientArray* arrays[3],
                        const std::array<std::uint16_t, 64>& lumaTable,
                        const std::array<std::uint16_t, 64>& chromaTable, const Script& script,
                        std::string_view iccProfile);

}  // namespace tessaline::codecs
