#pragma once

#include <cstdint>
#include <filesystem>

namespace tessaline::fuzzing {

// Stored images above this many pixels are not decoded by the fuzzer: they
// are valid and only cost time. The engine's own limits are still checked,
// since images beyond them are refused before any decoding.
inline constexpr std::int64_t fuzzPixelBudget = 1'000'000;

// Loads `path`, renders it with a longest side of at most 64 pixels, once
// with and once without alpha, and encodes it in all four output formats.
// Returns the number of formats that produced bytes. Every CompressionError
// is an accepted outcome; anything else thrown propagates.
int runPipeline(const std::filesystem::path& path);

}  // namespace tessaline::fuzzing
