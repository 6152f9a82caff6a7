/*
 * Checks the output size worked out from a stored size and a limit. The longest side shrinks to
 * the limit but never grows, and the other follows in proportion, rounded and at least 1.
 */
#include <gtest/gtest.h>

#include "engine/compression_engine.h"

namespace tessaline {
namespace {

struct SizeCase {
  std::int64_t width, height;
  bool resize;
  std::int64_t limit;
  std::int64_t expectedWidth, expectedHeight;
};

class TargetDimensions : public ::testing::TestWithParam<SizeCase> {};

void PrintTo(const SizeCase& c, std::ostream* out) {
  *out << c.width << "x" << c.height << (c.resize ? " limit " : " no resize ") << c.limit;
}

TEST_P(TargetDimensions, ScalesTheLongestSideToTheClampedLimit) {
  const auto& c = GetParam();
  // The braces build the settings: whether to resize, then the limit.
  const auto [width, height] = CompressionEngine::targetDimensions(c.width, c.height, {c.resize, c.limit});
  EXPECT_EQ(width, c.expectedWidth);
  EXPECT_EQ(height, c.expectedHeight);
}

// The limit is held between 64 and 100000: 200000x1000 at 150000 is halved to 100000x500. For
// 3000x2000 at 64 the height is 42.67, so 43; 10000x1 at 100 gives 0.01, raised to 1.
INSTANTIATE_TEST_SUITE_P(
    Sizing, TargetDimensions,
    ::testing::Values(SizeCase{4000, 3000, false, 100, 4000, 3000}, SizeCase{6000, 4000, true, 2400, 2400, 1600},
                      SizeCase{3024, 4032, true, 1600, 1200, 1600},
                      SizeCase{1000, 333, true, 500, 500, 167},  // 166.5 rounds away from zero
                      SizeCase{999, 1000, true, 500, 500, 500},  // 499.5 rounds away from zero
                      SizeCase{2000, 1000, true, 2000, 2000, 1000}, SizeCase{2001, 1000, true, 2000, 2000, 1000},
                      SizeCase{10000, 1, true, 100, 100, 1}, SizeCase{5, 1000, true, 64, 1, 64},
                      SizeCase{3000, 2000, true, 40, 64, 43},  // the limit acts as 64
                      SizeCase{50, 30, true, 40, 50, 30}, SizeCase{200000, 1000, true, 150000, 100000, 500},
                      SizeCase{1600, 1600, true, 1600, 1600, 1600}));

}  // namespace
}  // namespace tessaline
