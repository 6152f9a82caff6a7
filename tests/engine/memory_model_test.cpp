// The memory one file takes, worked out from its header before it is decoded.
#include "engine/memory_model.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace tessaline {
namespace {

constexpr std::int64_t MB = std::int64_t{1} << 20;

struct FootprintCase {
  const char* label;
  CompressionEngine::StoredLayout stored;
  std::optional<std::int64_t> maxDimension;
  OutputFormat format;
  std::optional<std::int64_t> expected;
};

void PrintTo(const FootprintCase& footprint, std::ostream* out) { *out << footprint.label; }

class Footprint : public ::testing::TestWithParam<FootprintCase> {};

// Two copies of the decoded bitmap, six bytes per output pixel (eighteen for
// HEIC) and 16 MB; nothing where the engine refuses the size itself.
TEST_P(Footprint, OfOneFile) {
  const FootprintCase& c = GetParam();
  const CompressionEngine::Settings sizing{c.maxDimension.has_value(), c.maxDimension.value_or(0)};
  EXPECT_EQ(CompressionEngine::fileFootprint(c.stored, sizing, c.format), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Files, Footprint,
    ::testing::Values(
        FootprintCase{"Photo", {4000, 3000, 3}, std::nullopt, OutputFormat::jpeg, 144'000'000 + 16 * MB},
        FootprintCase{"PhotoToHeic", {4000, 3000, 3}, std::nullopt, OutputFormat::heic, 288'000'000 + 16 * MB},
        FootprintCase{"PhotoAt1600", {4000, 3000, 3}, 1600, OutputFormat::webp, 72'000'000 + 11'520'000 + 16 * MB},
        FootprintCase{"SixteenBitRgba", {1000, 1000, 8}, std::nullopt, OutputFormat::png, 22'000'000 + 16 * MB},
        FootprintCase{
            "LargestAllowed", {11800, 11800, 3}, 1600, OutputFormat::jpeg, 835'440'000 + 15'360'000 + 16 * MB},
        // The decoder's own memory (here a progressive JPEG's coefficients,
        // 6 bytes a pixel with full-size chroma, 3 with half-size) is let go
        // before the copy: the decode takes the larger of bitmap and copy,
        // or bitmap and that memory.
        FootprintCase{"ProgressiveFullChroma",
                      {11800, 11800, 3, 835'440'000},
                      1600,
                      OutputFormat::jpeg,
                      1'253'160'000 + 15'360'000 + 16 * MB},
        FootprintCase{"ProgressiveHalfChroma",
                      {4000, 3000, 3, 36'000'000},
                      std::nullopt,
                      OutputFormat::jpeg,
                      144'000'000 + 16 * MB},
        FootprintCase{
            "ReadWhole", {64, 64, 4, 400 * MB}, std::nullopt, OutputFormat::png, 16'384 + 400 * MB + 24'576 + 16 * MB},
        FootprintCase{"OverThePixelLimit", {12000, 12000, 3}, 1600, OutputFormat::jpeg, std::nullopt},
        FootprintCase{"NoPixels", {0, 100, 3}, std::nullopt, OutputFormat::jpeg, std::nullopt}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.label); });

}  // namespace
}  // namespace tessaline
