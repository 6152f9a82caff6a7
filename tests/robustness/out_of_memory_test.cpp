// Running out of memory anywhere in one file's work, decode, render or
// encode, is that file's "too large to process in memory" failure, and the
// run goes on with the next file. The sanitizer build's allocator is told to
// refuse every allocation above a size (malloc then returns null, as it does
// under an address space limit), which reaches the libraries' own buffers.
// C++ allocations can't be refused that way without ending the process, so
// an optimised tool isn't run here.
#include <gtest/gtest.h>

#include <sstream>
#include <vips/vips8>

#include "robustness/fault_support.h"
#include "support/images.h"

namespace tessaline {
namespace {

using testing::runTool;
using testing::TempDir;
namespace fs = std::filesystem;

std::string tooLarge(const std::string& name) {
  return testing::failureLine(name, "This image is too large to process in memory.");
}

// Standard error without the sanitizer's warnings about refused allocations.
std::string toolLines(const std::string& err) {
  std::istringstream lines(err);
  std::string kept;
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("==")) kept += line + "\n";
  }
  return kept;
}

// A flat image of `bands` 8-bit bands: a few KB on disk however large.
void writeFlatImage(const fs::path& path, int width, int height, int bands) {
  vips_init("tessaline-tests");
  const auto interpretation = bands == 1 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB;
  vips::VImage image = (vips::VImage::black(width, height, vips::VImage::option()->set("bands", bands)) + 90)
                           .cast(VIPS_FORMAT_UCHAR)
                           .copy(vips::VImage::option()->set("interpretation", interpretation));
  fs::create_directories(path.parent_path());
  image.write_to_file(path.c_str());
}

// The tool's environment with allocations above `megabytes` MiB refused.
std::vector<std::string> allocationsUpTo(int megabytes) {
  return {"ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1:max_allocation_size_mb=" +
          std::to_string(megabytes)};
}

// Whether this build, and so the tool beside it, has AddressSanitizer (GCC
// says so with a macro, clang with a feature test).
#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitizedTool = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool sanitizedTool = true;
#else
constexpr bool sanitizedTool = false;
#endif
#else
constexpr bool sanitizedTool = false;
#endif

class OutOfMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!sanitizedTool) GTEST_SKIP() << "needs the sanitizer build of the tool";
    if (std::getenv("TESSALINE_TOOL") != nullptr) GTEST_SKIP() << "needs the sanitizer build of the tool";
    writeFlatImage(dir / "in/small.png", 200, 200, 3);
  }
  TempDir dir;
};

TEST_F(OutOfMemory, InDecodingOrRendering) {
  // Above 8 MiB: 2000 x 2000 RGB takes 12 MB to decode, through libvips'
  // PNG loader or the JPEG reader; the grey image decodes in 4 MB and fails
  // when redrawn as 12 MB of RGB.
  writeFlatImage(dir / "in/decode.png", 2000, 2000, 3);
  writeFlatImage(dir / "in/decode.jpg", 2000, 2000, 3);
  writeFlatImage(dir / "in/render.png", 2000, 2000, 1);
  const auto result = runTool(
      {"compress", "in/decode.png", "in/decode.jpg", "in/render.png", "in/small.png", "--out", "out", "--quiet"},
      dir.path(), allocationsUpTo(8));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(toolLines(result.err), tooLarge("decode.png") + tooLarge("decode.jpg") + tooLarge("render.png"));
  EXPECT_TRUE(fs::exists(dir / "out/small-tessaline.jpeg"));
}

TEST_F(OutOfMemory, InEncoding) {
  // Above 1 MiB: a 1 x 60000 image decodes and redraws in 180 KB, but the
  // progressive JPEG encoder holds every coefficient, 2 MB of them.
  writeFlatImage(dir / "in/encode.png", 1, 60000, 3);
  const auto result =
      runTool({"compress", "in/encode.png", "in/small.png", "--out", "out", "--quiet"}, dir.path(), allocationsUpTo(1));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(toolLines(result.err), tooLarge("encode.png"));
  EXPECT_TRUE(fs::exists(dir / "out/small-tessaline.jpeg"));
}

// Files failing for memory and files failing as damaged, side by side on
// two workers, each get their own kind of failure, every time, as on one
// CPU: the kind comes from the file's own calls, never from the libraries'
// shared error text.
TEST_F(OutOfMemory, EachFileKeepsItsOwnKindOfFailureAlongsideOthers) {
  writeFlatImage(dir / "in/decode.png", 2000, 2000, 3);
  writeFlatImage(dir / "in/encode.png", 1, 60000, 3);
  testing::writeNoiseImage(dir / "whole.png", 200, 150);
  const std::string whole = testing::readFile(dir / "whole.png");
  dir.write("in/cut-a.png", whole.substr(0, whole.size() / 2));
  dir.write("in/cut-b.png", whole.substr(0, whole.size() / 3));
  const std::string expected =
      tooLarge("decode.png") + testing::failureLine("cut-a.png", testing::unreadableMessage("cut-a.png")) +
      tooLarge("encode.png") + testing::failureLine("cut-b.png", testing::unreadableMessage("cut-b.png"));
  const auto run = [&](const std::vector<std::string>& prefix) {
    std::vector<std::string> command = prefix;
    command.push_back(testing::toolBinary().string());
    command.insert(command.end(), {"compress", "in/decode.png", "in/cut-a.png", "in/encode.png", "in/cut-b.png",
                                   "in/small.png", "--out", "out", "--overwrite", "--quiet"});
    return testing::runCommand(command, dir.path(), allocationsUpTo(1));
  };
  const auto oneCpu = run({"taskset", "-c", "0"});
  EXPECT_EQ(oneCpu.status, 1);
  EXPECT_EQ(toolLines(oneCpu.err), expected);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const auto everyCpu = run({});
    EXPECT_EQ(everyCpu.status, 1);
    EXPECT_EQ(toolLines(everyCpu.err), expected);
  }
  EXPECT_TRUE(fs::exists(dir / "out/small-tessaline.jpeg"));
}

}  // namespace
}  // namespace tessaline
