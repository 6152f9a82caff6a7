#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/compression_error.h"

namespace tessaline {

// What became of one input file.
struct FileResult {
  std::string input;
  std::optional<std::string> output;
  std::int64_t originalBytes = 0;
  std::optional<std::int64_t> outputBytes;
  std::optional<std::int64_t> savingsPercent;
  std::optional<std::string> error;  // the description a user sees
  // What failed, for whoever decides on it; not part of the report.
  std::optional<CompressionError::Kind> errorKind = std::nullopt;
};

// The results as one pretty-printed JSON array with sorted keys and absent
// fields left out, followed by one line feed. Bytes of a path that are not
// UTF-8 are shown as U+FFFD rather than losing the report.
std::string jsonReport(const std::vector<FileResult>& results);

}  // namespace tessaline
