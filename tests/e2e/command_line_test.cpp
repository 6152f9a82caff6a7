// Runs the built binary and compares standard output, standard error and the
// exit status exactly.
#include <gtest/gtest.h>

#include "cli/options.h"
#include "support/images.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace tessaline {
namespace {

using testing::TempDir;
using testing::runTool;
using testing::writeTestImage;
namespace fs = std::filesystem;

struct CliCase {
  std::vector<std::string> arguments;
  int status;
  std::string out;
  std::string err;
};

class CommandLine : public ::testing::TestWithParam<CliCase> {};

void PrintTo(const CliCase& c, std::ostream* out) {
  *out << "tessaline";
  for (const auto& argument : c.arguments) *out << " [" << argument << ']';
}

TEST_P(CommandLine, ExactStreamsAndStatus) {
  TempDir dir;
  dir.write("a.jpg");
  const auto result = runTool(GetParam().arguments, dir.path());
  EXPECT_EQ(result.status, GetParam().status);
  EXPECT_EQ(result.out, GetParam().out);
  EXPECT_EQ(result.err, GetParam().err);
}

INSTANTIATE_TEST_SUITE_P(
    Tool, CommandLine,
    ::testing::Values(
        CliCase{{}, 0, usageText(), ""},
        CliCase{{"help"}, 0, usageText(), ""},
        CliCase{{"--version", "--help"}, 0, usageText(), ""},
        CliCase{{"compress", "a.jpg", "--suffix", "-h"}, 0, usageText(), ""},
        CliCase{{"compress", "a.jpg", "-v"}, 0, "tessaline 1.0.0\n", ""},
        CliCase{{"compress"}, 2, "", "Add at least one image or folder.\n"},
        CliCase{{"--json", "a.jpg"}, 2, "", "Unknown command '--json'. Run tessaline --help.\n"},
        CliCase{{"compress", "a.jpg", "--format", "JPG"}, 2, "", "Unknown format 'jpg'. Use jpeg, png or heic.\n"},
        CliCase{{"compress", "a.jpg", "--format", "PN\u011E"}, 2, "",
                "Unknown format 'pn\u011F'. Use jpeg, png or heic.\n"},
        CliCase{{"compress", "a.jpg", "--out"}, 2, "", "Missing value for --out.\n"},
        CliCase{{"compress", "help"}, 2, "", "Skipping missing path: help\nNo image files were found.\n"},
        CliCase{{"compress", "notes.txt", "~/nope-tessaline.png"}, 2, "",
                "Skipping missing path: notes.txt\nSkipping missing path: ~/nope-tessaline.png\n"
                "No image files were found.\n"}));

TEST(Setup, NoInputsIsReportedBeforeTheOutputFolderIsCreated) {
  TempDir dir;
  dir.write("docs/readme.txt");
  const auto result = runTool({"batch", "docs", "--out", "new/nested"}, dir.path());
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "No image files were found.\n");
  EXPECT_FALSE(fs::exists(dir / "new"));
}

TEST(Setup, ASuffixWithASlashIsRefusedBeforeAnythingStarts) {
  TempDir dir;
  writeTestImage(dir / "in/a.png", 20, 20);
  for (const std::string suffix : {"/../../escaped", "a/b", "/"}) {
    const auto result = runTool({"compress", "in/a.png", "--out", "out/sub", "--suffix", suffix}, dir.path());
    EXPECT_EQ(result.status, 2) << suffix;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "--suffix can't contain '/'.\n");
  }
  EXPECT_FALSE(fs::exists(dir / "out"));
  EXPECT_FALSE(fs::exists(dir / "escaped.jpeg"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "in"), fs::directory_iterator()), 1);
}

TEST(Setup, UnicodeWhiteSpaceAroundTheSuffixIsTrimmed) {
  TempDir dir;
  writeTestImage(dir / "a.png", 20, 20);
  const auto blank = runTool({"compress", "a.png", "--out", "one", "--suffix", "\u00A0\u3000"}, dir.path());
  EXPECT_EQ(blank.status, 0) << blank.err;
  EXPECT_TRUE(fs::exists(dir / "one/a-tessaline.jpeg"));
  const auto inner = runTool({"compress", "a.png", "--out", "two", "--suffix", "\u2028_web\u00A0x\u0085"}, dir.path());
  EXPECT_EQ(inner.status, 0) << inner.err;
  EXPECT_TRUE(fs::exists(dir / "two/a_web\u00A0x.jpeg"));
}

TEST(Setup, OutMustBeAFolder) {
  TempDir dir;
  dir.write("a.jpg");
  dir.write("file");
  const auto result = runTool({"compress", "a.jpg", "--out", "file"}, dir.path());
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "--out must be a folder, not a file.\n");
}

TEST(Setup, SeveralFilesNeedAnOutputFolderCountedOnCollectedFiles) {
  TempDir dir;
  dir.write("a.jpg");
  dir.write("shoot/b.jpg");
  dir.write("shoot/c.jpg");
  const auto result = runTool({"compress", "a.jpg", "shoot"}, dir.path());
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "Use --out <folder> when compressing multiple images or a folder.\n");
  EXPECT_EQ(runTool({"compress", "shoot"}, dir.path()).err,
            "Use --out <folder> when compressing multiple images or a folder.\n");
}

TEST(Setup, NestedOutputFolderIsCreatedWithItsParentsAndATildeIsExpanded) {
  TempDir dir;
  dir.write("a.jpg", "not an image");
  const auto result = runTool({"compress", "a.jpg", "--out", "~/x/y/z", "--quiet"}, dir.path(),
                              {"HOME=" + dir.path().string()});
  EXPECT_TRUE(fs::is_directory(dir / "x/y/z"));
  EXPECT_EQ(result.status, 1);  // the file itself fails, after set-up
  EXPECT_EQ(result.out, "");
}

TEST(Setup, OutputFolderThatCannotBeCreatedIsAGeneralError) {
  TempDir dir;
  dir.write("a.jpg");
  dir.write("blocker");
  const auto result = runTool({"compress", "a.jpg", "--out", "blocker/sub"}, dir.path());
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(result.err.starts_with("Tessaline CLI error: ")) << result.err;
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1);
  EXPECT_TRUE(result.err.ends_with(".\n")) << result.err;
}

}  // namespace
}  // namespace tessaline
