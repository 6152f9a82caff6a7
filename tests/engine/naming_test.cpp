#include <gtest/gtest.h>

#include "engine/compression_engine.h"
#include "support/temp_dir.h"

namespace tessaline {
namespace {

using CompressionEngine::suggestedFilename;
using CompressionEngine::uniqueDestination;
using testing::TempDir;

struct NameCase {
  std::string input;
  OutputFormat format;
  std::string suffix;
  std::string expected;
};

class SuggestedFilename : public ::testing::TestWithParam<NameCase> {};

void PrintTo(const NameCase& c, std::ostream* out) { *out << c.input << " [" << c.suffix << "]"; }

TEST_P(SuggestedFilename, BaseNameSuffixAndFormatExtension) {
  const auto& c = GetParam();
  EXPECT_EQ(suggestedFilename(c.input, c.format, c.suffix), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Naming, SuggestedFilename,
    ::testing::Values(NameCase{"/photos/Beach.JPG", OutputFormat::jpeg, "-tessaline", "Beach-tessaline.jpeg"},
                      NameCase{"/a/scan.final.tiff", OutputFormat::png, "_small", "scan.final_small.png"},
                      NameCase{"/a/p.jpg", OutputFormat::webp, "  _web  ", "p_web.webp"},
                      NameCase{"/a/p.jpg", OutputFormat::heic, "", "p-tessaline.heic"},
                      NameCase{"/a/p.jpg", OutputFormat::heic, " \t\n\r ", "p-tessaline.heic"},
                      NameCase{"/a/p.jpg", OutputFormat::jpeg, " a b ", "pa b.jpeg"},
                      NameCase{"/a/.hidden.png", OutputFormat::jpeg, "-x", ".hidden-x.jpeg"},
                      NameCase{"/a/100%@ %n.gif", OutputFormat::png, "-%@", "100%@ %n-%@.png"}));

TEST(UniqueDestination, TakesTheFirstFreeNumberFromTwo) {
  TempDir dir;
  EXPECT_EQ(uniqueDestination(dir.path(), "Beach-tessaline.jpeg"), dir / "Beach-tessaline.jpeg");
  dir.write("Beach-tessaline.jpeg");
  EXPECT_EQ(uniqueDestination(dir.path(), "Beach-tessaline.jpeg"), dir / "Beach-tessaline-2.jpeg");
  dir.write("Beach-tessaline-3.jpeg");
  EXPECT_EQ(uniqueDestination(dir.path(), "Beach-tessaline.jpeg"), dir / "Beach-tessaline-2.jpeg");
  dir.write("Beach-tessaline-2.jpeg");
  EXPECT_EQ(uniqueDestination(dir.path(), "Beach-tessaline.jpeg"), dir / "Beach-tessaline-4.jpeg");
}

TEST(UniqueDestination, AFolderOrADanglingLinkCountsAsTaken) {
  TempDir dir;
  std::filesystem::create_directory(dir / "a-tessaline.png");
  std::filesystem::create_symlink(dir / "nowhere", dir / "a-tessaline-2.png");
  EXPECT_EQ(uniqueDestination(dir.path(), "a-tessaline.png"), dir / "a-tessaline-3.png");
}

}  // namespace
}  // namespace tessaline
