#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tessaline {

// "[2/5] beach.png → beach-tessaline.jpg  38% smaller\n"
std::string progressLine(std::int64_t index, std::int64_t total, std::string_view inputName,
                         std::string_view outputName, std::int64_t savingsPercent);

// "Skipping missing path: <path as typed>\n"
std::string missingPathLine(std::string_view typedPath);

// "Failed: beach.png — <description>\n"
std::string failureLine(std::string_view inputName, std::string_view description);

// "Done: 4 succeeded, 1 failed; 2.3 MB saved.\n"; a saved count at or below
// zero is shown as nothing saved.
std::string summaryLine(std::int64_t succeeded, std::int64_t failed, std::int64_t savedBytes);

// A byte count in decimal units (1 KB = 1000 bytes), in the style of a file
// size: "Zero KB", whole kilobytes, megabytes with one fraction digit and
// gigabytes with two, trailing zero digits dropped.
std::string byteCountText(std::int64_t bytes);

// 100 × (1 − n ÷ o) rounded half away from zero; 0 when the output is not
// smaller than the original (or the original size is unknown, o = 0).
std::int64_t savingsPercent(std::int64_t originalBytes, std::int64_t outputBytes);

}  // namespace tessaline
