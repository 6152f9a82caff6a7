/*
 * Checks how an output file gets its name and its place. A table of input path, format and suffix
 * goes through suggestedFilename, which keeps the base name, adds the trimmed suffix and takes the
 * extension from the format. The uniqueDestination tests put files, a folder and a symbolic link
 * in a temporary folder and expect the first name not yet taken there.
 */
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

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it has to stay
// in the namespace of NameCase.
void PrintTo(const NameCase& c, std::ostream* out) { *out << c.input << " [" << c.suffix << "]"; }

TEST_P(SuggestedFilename, BaseNameSuffixAndFormatExtension) {
  const auto& c = GetParam();
  EXPECT_EQ(suggestedFilename(c.input, c.format, c.suffix), c.expected);
}

// A suffix of white space alone falls back to "-tessaline", while the space inside " a b " stays.
// Only the last extension goes, so scan.final.tiff keeps "scan.final". U+200B is not white space
// in Unicode and survives at both ends. Percent signs come through as plain text.
INSTANTIATE_TEST_SUITE_P(
    Naming, SuggestedFilename,
    ::testing::Values(NameCase{"/photos/Beach.JPG", OutputFormat::jpeg, "-tessaline", "Beach-tessaline.jpeg"},
                      NameCase{"/a/scan.final.tiff", OutputFormat::png, "_small", "scan.final_small.png"},
                      NameCase{"/a/p.jpg", OutputFormat::webp, "  _web  ", "p_web.webp"},
                      NameCase{"/a/p.jpg", OutputFormat::heic, "", "p-tessaline.heic"},
                      NameCase{"/a/p.jpg", OutputFormat::heic, " \t\n\r ", "p-tessaline.heic"},
                      NameCase{"/a/p.jpg", OutputFormat::jpeg, " a b ", "pa b.jpeg"},
                      NameCase{"/a/.hidden.png", OutputFormat::jpeg, "-x", ".hidden-x.jpeg"},
                      NameCase{"/a/100%@ %n.gif", OutputFormat::png, "-%@", "100%@ %n-%@.png"},
                      NameCase{"/a/p.jpg", OutputFormat::jpeg, "\u3000", "p-tessaline.jpeg"},
                      NameCase{"/a/p.jpg", OutputFormat::jpeg, "\u00A0\u2028\u0085", "p-tessaline.jpeg"},
                      NameCase{"/a/p.jpg", OutputFormat::jpeg, "\u200B_w\u200B", "p\u200B_w\u200B.jpeg"},
                      NameCase{"/a/p.jpg", OutputFormat::jpeg, "\u2029_\u00A0w\u205F\u202F", "p_\u00A0w.jpeg"}));

// Every character that Unicode counts as white space or a line break goes
// from both ends of a suffix.
TEST(SuggestedFilename, TrimsEveryUnicodeWhiteSpaceAndLineBreak) {
  const std::vector<std::string> spaces = {"\t",     "\n",     "\v",     "\f",     "\r",     " ",      "\u0085",
                                           "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004",
                                           "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A", "\u2028",
                                           "\u2029", "\u202F", "\u205F", "\u3000"};
  for (const std::string& space : spaces) {
    // Two in front and one behind, so trimming has to repeat. All but the first six entries take
    // several bytes in UTF-8.
    EXPECT_EQ(suggestedFilename("/a/p.jpg", OutputFormat::png, space + space + "_w" + space), "p_w.png") << space;
  }
}

TEST(UniqueDestination, TakesTheFirstFreeNumberFromTwo) {
  TempDir dir;
  EXPECT_EQ(uniqueDestination(dir.path(), "Beach-tessaline.jpeg"), dir / "Beach-tessaline.jpeg");
  dir.write("Beach-tessaline.jpeg");
  EXPECT_EQ(uniqueDestination(dir.path(), "Beach-tessaline.jpeg"), dir / "Beach-tessaline-2.jpeg");
  dir.write("Beach-tessaline-3.jpeg");
  // Still 2: asking for a name does not reserve it, and the gap is filled before the taken 3
  // matters.
  EXPECT_EQ(uniqueDestination(dir.path(), "Beach-tessaline.jpeg"), dir / "Beach-tessaline-2.jpeg");
  dir.write("Beach-tessaline-2.jpeg");
  EXPECT_EQ(uniqueDestination(dir.path(), "Beach-tessaline.jpeg"), dir / "Beach-tessaline-4.jpeg");
}

TEST(UniqueDestination, AFolderOrADanglingLinkCountsAsTaken) {
  TempDir dir;
  std::filesystem::create_directory(dir / "a-tessaline.png");
  // The link's target does not exist, so a check that follows links would call this name free.
  std::filesystem::create_symlink(dir / "nowhere", dir / "a-tessaline-2.png");
  EXPECT_EQ(uniqueDestination(dir.path(), "a-tessaline.png"), dir / "a-tessaline-3.png");
}

}  // namespace
}  // namespace tessaline
