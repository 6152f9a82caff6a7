#pragma once

namespace tessaline::CompressionEngine {

// libdeflate's level for PNG data: the higher levels buy little size for
// much time, and compression is half of a PNG's trip (the figures are in
// docs/benchmarks.md, "How the settings were chosen").
inline constexpr int pngLevel = 6;

}  // namespace tessaline::CompressionEngine
