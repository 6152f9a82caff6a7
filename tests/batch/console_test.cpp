/*
 * Pins down the console's wording by comparing whole strings and numbers. Two tables cover the
 * helpers savingsPercent and byteCountText at the values where rounding or the unit changes. The
 * last test then checks complete lines, line feed included, that show such figures to the user.
 */
#include "batch/console.h"

#include <gtest/gtest.h>

namespace tessaline {
namespace {

struct SavingsCase {
  std::int64_t original, output, percent;
};

class Savings : public ::testing::TestWithParam<SavingsCase> {};

void PrintTo(const SavingsCase& c, std::ostream* out) { *out << c.original << " -> " << c.output; }

TEST_P(Savings, RoundsHalvesAwayFromZeroAndNeverGoesNegative) {
  EXPECT_EQ(savingsPercent(GetParam().original, GetParam().output), GetParam().percent);
}

// 8 to 3 bytes saves 62.5%, which becomes 63, and 200 to 1 saves 99.5%, which becomes 100. An
// output larger than its original gives 0, as does an original of 0 bytes, where there is nothing
// to divide by.
INSTANTIATE_TEST_SUITE_P(Console, Savings,
                         ::testing::Values(SavingsCase{100, 25, 75}, SavingsCase{8, 3, 63},
                                           SavingsCase{1'000'000, 999'995, 0}, SavingsCase{1'000'000, 995'000, 1},
                                           SavingsCase{0, 10, 0}, SavingsCase{10, 10, 0}, SavingsCase{10, 20, 0},
                                           SavingsCase{10, 0, 100}, SavingsCase{200, 1, 100}));

struct ByteCountCase {
  std::int64_t bytes;
  std::string text;
};

class ByteCount : public ::testing::TestWithParam<ByteCountCase> {};

void PrintTo(const ByteCountCase& c, std::ostream* out) { *out << c.bytes << " bytes"; }

TEST_P(ByteCount, DecimalUnitsInFileSizeStyle) { EXPECT_EQ(byteCountText(GetParam().bytes), GetParam().text); }

// The unit is chosen after rounding: 999'500 would round to 1,000 KB and so reads 1 MB, and
// 999'950'000 would round to 1,000.0 MB and so reads 1 GB. A single byte still counts as 1 KB.
INSTANTIATE_TEST_SUITE_P(Console, ByteCount,
                         ::testing::Values(ByteCountCase{0, "Zero KB"}, ByteCountCase{-5, "Zero KB"},
                                           ByteCountCase{1, "1 KB"}, ByteCountCase{1'499, "1 KB"},
                                           ByteCountCase{1'500, "2 KB"}, ByteCountCase{999'499, "999 KB"},
                                           ByteCountCase{999'500, "1 MB"}, ByteCountCase{1'000'000, "1 MB"},
                                           ByteCountCase{2'345'678, "2.3 MB"}, ByteCountCase{2'350'000, "2.4 MB"},
                                           ByteCountCase{999'949'999, "999.9 MB"}, ByteCountCase{999'950'000, "1 GB"},
                                           ByteCountCase{1'234'567'890, "1.23 GB"},
                                           ByteCountCase{1'500'000'000'000, "1,500 GB"}));

TEST(Console, Lines) {
  // The index counts from zero, so 1 of 5 prints as [2/5].
  EXPECT_EQ(progressLine(1, 5, "beach.png", "beach-tessaline.jpg", 38),
            "[2/5] beach.png \xE2\x86\x92 beach-tessaline.jpg  38% smaller\n");
  // The name must come out unchanged even though it holds a percent sign, so it can't serve as a
  // format string.
  EXPECT_EQ(failureLine("a%@.jpg", "This image is too large to process in memory."),
            "Failed: a%@.jpg \xE2\x80\x94 This image is too large to process in memory.\n");
  EXPECT_EQ(summaryLine(0, 3, 0), "Done: 0 succeeded, 3 failed; Zero KB saved.\n");
  EXPECT_EQ(summaryLine(2, 0, -4000), "Done: 2 succeeded, 0 failed; Zero KB saved.\n");
  EXPECT_EQ(summaryLine(4, 1, 2'345'678), "Done: 4 succeeded, 1 failed; 2.3 MB saved.\n");
}

}  // namespace
}  // namespace tessaline
