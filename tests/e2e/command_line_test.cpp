// Runs the built binary and compares standard output, standard error and the
// exit status exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/options.h"
#include "support/images.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace tessaline {
namespace {

using testing::runTool;
using testing::TempDir;
using testing::writeTestImage;
namespace fs = std::filesystem;

// One run of the tool in a fresh folder holding `files` (a name ending in
// .png is a 20 x 20 test image; any other holds one byte, or `content` when
// given). The exit status is compared, and standard output and standard
// error exactly unless the case leaves them out (the console lines of a run
// that compressed a file); "{dir}" in `err` stands for the folder's path. After
// the run the folder holds exactly `after` (files and folders, sorted), or
// `files` and their folders when `after` is empty: nothing is written by a
// command line that stops before the run.
struct CliCase {
  std::vector<std::string> arguments;
  int status;
  std::optional<std::string> out;
  std::optional<std::string> err;
  std::vector<std::string> files = {"a.jpg"};
  std::vector<std::string> after = {};
  std::string content = "x";
  bool homeIsTheFolder = false;  // HOME names the folder, for "~/..."
};

class CommandLine : public ::testing::TestWithParam<CliCase> {};

void PrintTo(const CliCase& c, std::ostream* out) {
  *out << "tessaline";
  for (const auto& argument : c.arguments) *out << " [" << argument << ']';
}

// Every file and folder under `folder`, relative to it, sorted.
std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> paths;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    paths.push_back(fs::relative(entry.path(), folder).string());
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

std::string replaced(std::string text, const std::string& placeholder, const std::string& value) {
  for (std::size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at)) {
    text.replace(at, placeholder.size(), value);
    at += value.size();
  }
  return text;
}

TEST_P(CommandLine, ExactStreamsStatusAndFiles) {
  const CliCase& c = GetParam();
  TempDir dir;
  for (const std::string& file : c.files) {
    if (file.ends_with(".png")) {
      writeTestImage(dir / file, 20, 20);
    } else {
      dir.write(file, c.content);
    }
  }
  const std::vector<std::string> before = listing(dir.path());
  std::vector<std::string> environment;
  if (c.homeIsTheFolder) environment.push_back("HOME=" + dir.path().string());
  const auto result = runTool(c.arguments, dir.path(), environment);
  EXPECT_EQ(result.status, c.status);
  if (c.out) {
    EXPECT_EQ(result.out, *c.out);
  }
  if (c.err) {
    EXPECT_EQ(result.err, replaced(*c.err, "{dir}", fs::canonical(dir.path()).string()));
  }
  EXPECT_EQ(listing(dir.path()), c.after.empty() ? before : c.after);
}

const std::string severalNeedAFolder = "Use --out <folder> when compressing multiple images or a folder.\n";
const std::string suffixWithASlash = "--suffix can't contain '/'.\n";

INSTANTIATE_TEST_SUITE_P(
    Tool, CommandLine,
    ::testing::Values(
        CliCase{{}, 0, usageText(), ""}, CliCase{{"help"}, 0, usageText(), ""},
        CliCase{{"--version", "--help"}, 0, usageText(), ""},
        CliCase{{"compress", "a.jpg", "--suffix", "-h"}, 0, usageText(), ""},
        CliCase{{"compress", "a.jpg", "-v"}, 0, "tessaline 1.0.0\n", ""},
        CliCase{{"compress"}, 2, "", "Add at least one image or folder.\n"},
        CliCase{{"--json", "a.jpg"}, 2, "", "Unknown command '--json'. Run tessaline --help.\n"},
        CliCase{{"compress", "a.jpg", "--format", "JPG"}, 2, "", "Unknown format 'jpg'. Use jpeg, png or heic.\n"},
        CliCase{{"compress", "a.jpg", "--format", "PN\u011E"},
                2,
                "",
                "Unknown format 'pn\u011F'. Use jpeg, png or heic.\n"},
        CliCase{{"compress", "a.jpg", "--out"}, 2, "", "Missing value for --out.\n"},
        CliCase{{"compress", "help"}, 2, "", "Skipping missing path: help\nNo image files were found.\n"},
        CliCase{{"compress", "notes.txt", "~/nope-tessaline.png"},
                2,
                "",
                "Skipping missing path: notes.txt\nSkipping missing path: ~/nope-tessaline.png\n"
                "No image files were found.\n"},
        // Finding no inputs comes before the output folder is created.
        CliCase{{"batch", "docs", "--out", "new/nested"}, 2, "", "No image files were found.\n", {"docs/readme.txt"}},
        // A suffix with a slash is refused before anything starts: no output
        // folder, nothing written beside the input or above it.
        CliCase{{"compress", "in/a.png", "--out", "out/sub", "--suffix", "/../../escaped"},
                2,
                "",
                suffixWithASlash,
                {"in/a.png"}},
        CliCase{{"compress", "in/a.png", "--out", "out/sub", "--suffix", "a/b"}, 2, "", suffixWithASlash, {"in/a.png"}},
        CliCase{{"compress", "in/a.png", "--out", "out/sub", "--suffix", "/"}, 2, "", suffixWithASlash, {"in/a.png"}},
        // Unicode white space around the suffix is trimmed; inside it stays.
        CliCase{{"compress", "a.png", "--out", "one", "--suffix", "\u00A0\u3000"},
                0,
                std::nullopt,
                std::nullopt,
                {"a.png"},
                {"a.png", "one", "one/a-tessaline.jpeg"}},
        CliCase{{"compress", "a.png", "--out", "two", "--suffix", "\u2028_web\u00A0x\u0085"},
                0,
                std::nullopt,
                std::nullopt,
                {"a.png"},
                {"a.png", "two", "two/a_web\u00A0x.jpeg"}},
        CliCase{
            {"compress", "a.jpg", "--out", "file"}, 2, "", "--out must be a folder, not a file.\n", {"a.jpg", "file"}},
        // Several files need an output folder, counted on the collected files.
        CliCase{{"compress", "a.jpg", "shoot"}, 2, "", severalNeedAFolder, {"a.jpg", "shoot/b.jpg", "shoot/c.jpg"}},
        CliCase{{"compress", "shoot"}, 2, "", severalNeedAFolder, {"a.jpg", "shoot/b.jpg", "shoot/c.jpg"}},
        // A nested output folder is created with its parents and a tilde is
        // expanded; then the file itself fails.
        CliCase{{"compress", "a.jpg", "--out", "~/x/y/z", "--quiet"},
                1,
                "",
                "Failed: a.jpg \u2014 Tessaline couldn't read a.jpg. It may be damaged or use an unsupported format.\n",
                {"a.jpg"},
                {"a.jpg", "x", "x/y", "x/y/z"},
                "not an image",
                true},
        // An output folder that cannot be created is a general error.
        CliCase{{"compress", "a.jpg", "--out", "blocker/sub"},
                1,
                "",
                "Tessaline CLI error: The folder {dir}/blocker/sub couldn't be created: Not a directory.\n",
                {"a.jpg", "blocker"}}));

}  // namespace
}  // namespace tessaline
