// The pixel loops of the imaging layer: premultiplied alpha made straight.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "platform/imaging/drawing.h"

namespace tessaline::testing {
namespace {

// One row of the table: a premultiplied colour byte, its alpha, and the byte expected after the
// division.
struct StraightCase {
  std::uint8_t colour;
  std::uint8_t alpha;
  std::uint8_t expected;
};

// Braced to int, since a uint8_t would be streamed as a character.
void PrintTo(const StraightCase& c, std::ostream* out) {
  *out << "colour " << int{c.colour} << ", alpha " << int{c.alpha};
}

class StraightAlpha : public ::testing::TestWithParam<StraightCase> {};

TEST_P(StraightAlpha, Table) {
  const StraightCase c = GetParam();
  // The three colour bytes are alike, so one expected value checks them all; alpha must come back
  // unchanged.
  std::uint8_t pixel[4] = {c.colour, c.colour, c.colour, c.alpha};
  platform::straightenAlpha(pixel, 1);
  EXPECT_EQ(pixel[0], c.expected);
  EXPECT_EQ(pixel[1], c.expected);
  EXPECT_EQ(pixel[2], c.expected);
  EXPECT_EQ(pixel[3], c.alpha);
}

// 64 at alpha 128 gives 64 * 255 / 128 = 127.5, rounded to 128; 200 at alpha 100 gives 510, held
// at 255. Alpha 0 leaves 9 as it is.
INSTANTIATE_TEST_SUITE_P(Values, StraightAlpha,
                         ::testing::Values(StraightCase{64, 128, 128}, StraightCase{2, 3, 170}, StraightCase{1, 1, 255},
                                           StraightCase{0, 0, 0}, StraightCase{200, 100, 255},
                                           StraightCase{77, 255, 77}, StraightCase{9, 0, 9}),
                         [](const auto& test) {
                           return "Colour" + std::to_string(test.param.colour) + "Alpha" +
                                  std::to_string(test.param.alpha);
                         });

}  // namespace
}  // namespace tessaline::testing
