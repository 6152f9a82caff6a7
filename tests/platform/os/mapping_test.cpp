// Large spans given back are kept for the same thread's next bitmap and
// never handed out where zeroes were asked for.

#include "platform/os/mapping.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

namespace tessaline::platform {
namespace {

constexpr std::size_t photoBitmap = std::size_t{36} << 20;

class KeptMappings : public ::testing::Test {
 protected:
  void SetUp() override { releaseKeptMappings(); }
  void TearDown() override { releaseKeptMappings(); }
};

void* usedAndGivenBack(std::size_t bytes) {
  auto mapping = AnonymousMapping::map(bytes, Contents::unspecified);
  EXPECT_NE(mapping, nullptr);
  std::memset(mapping->address(), 0xA5, bytes);
  return mapping->address();
}

TEST_F(KeptMappings, TheNextBitmapOfAboutTheSameSizeReusesTheSpan) {
  void* first = usedAndGivenBack(photoBitmap);
  const auto again = AnonymousMapping::map(photoBitmap - 4096, Contents::unspecified);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->address(), first);
}

TEST_F(KeptMappings, ZeroedRequestsGetZeroesEvenRightAfterAGiveBack) {
  usedAndGivenBack(photoBitmap);
  MappedBytes zeroed(photoBitmap);
  const std::uint8_t* data = zeroed.data();
  EXPECT_TRUE(std::all_of(data, data + zeroed.size(), [](std::uint8_t b) { return b == 0; }));
}

TEST_F(KeptMappings, ASpanFarLargerThanTheRequestIsNotHandedOut) {
  // A small bitmap does not pin a large span: the large one goes back.
  void* large = usedAndGivenBack(4 * photoBitmap);
  const auto small = AnonymousMapping::map(photoBitmap, Contents::unspecified);
  ASSERT_NE(small, nullptr);
  EXPECT_NE(small->address(), large);
}

}  // namespace
}  // namespace tessaline::platform
