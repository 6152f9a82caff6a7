#pragma once

#include <cstdint>
#include <optional>

#include "engine/compression_engine.h"
#include "engine/output_format.h"

namespace tessaline::CompressionEngine {

// The memory that one file's road takes at most, above what the process held
// before it: the decoded bitmap and the upright or colour-converted copy made
// from it, the rendered bitmap and the encoder's buffers. Nothing when the
// engine refuses the size anyway (it then fails before any of this exists).
std::optional<std::int64_t> fileFootprint(const StoredLayout& stored, const Settings& sizing, OutputFormat format);

}  // namespace tessaline::CompressionEngine
