#pragma once

#include <cstdint>
#include <filesystem>

namespace tessaline::fuzzing {

// Stored images above this many pixels are not decoded by the fuzzer: they
// are valid and only cost time. The engine's own limits are still checked,
// since images beyond them are refused before any decoding.
inline constexpr std::int64_t fuzzPixelBudget = 1'000'000;

// Compresses `path` through the batch run's per-file pipeline in all four
// output formats with a longest side of at most 64 pixels, into
// `outputFolder` (an earlier input's outputs there are replaced). Returns the number of formats that produced an
// output. A failure described by a CompressionError is an accepted outcome;
// any other failure, or a success whose output file doesn't match the
// result, throws std::logic_error.
int runPipeline(const std::filesystem::path& path, const std::filesystem::path& outputFolder);

}  // namespace tessaline::fuzzing
