#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "codecs/jpeg/blocks.h"
#include "codecs/jpeg/jpeg_writer.h"
#include "platform/os/bytes.h"

namespace tessaline::codecs {

// The file written from the block arrays with the progressive scan script
// that makes it smallest, of those `settings` ask to try (searchScans); a
// large image has the scripts compared on a sample of its MCU rows
// (scanSampleMcus) and is written once.
Bytes writeSmallest(const BlockLayout& layout, CoefficientArray* arrays[3],
                    const std::array<std::uint16_t, 64>& chromaTable, std::string_view iccProfile,
                    const JpegSettings& settings);

}  // namespace tessaline::codecs
