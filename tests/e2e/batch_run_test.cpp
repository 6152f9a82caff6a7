// The batch run end to end on small generated images: console lines, the JSON
// report, numbering, overwriting and the protection of inputs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include "support/images.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace tessaline {
namespace {

using testing::readFile;
using testing::runTool;
using testing::storedSize;
using testing::TempDir;
using testing::writeTestImage;
namespace fs = std::filesystem;

// The unreadable file sits between two good images, so these tests also show that a failure
// doesn't stop the run: c.tif is still compressed after b.jpg fails, and the exit status is then
// 1.
class BatchRun : public ::testing::Test {
 protected:
  void SetUp() override {
    writeTestImage(dir / "in/a.png", 120, 80);
    dir.write("in/b.jpg", "this is not an image");
    writeTestImage(dir / "in/c.tif", 60, 90, true);
  }
  TempDir dir;
};

TEST_F(BatchRun, ProgressAndFailureLinesThenTheSummary) {
  const auto result = runTool({"batch", "in", "--out", "out"}, dir.path());
  EXPECT_EQ(result.status, 1);
  // The escaped bytes are the UTF-8 forms of an arrow and a dash. The failure line takes the place
  // of a "[2/3]" line, yet the count moves on to 3. Percentages stay open because they depend on
  // the encoder, while regex_match must cover the whole text, so an extra line fails the test.
  const std::regex expected(
      "\\[1/3\\] a\\.png \xE2\x86\x92 a-tessaline\\.jpeg  [0-9]+% smaller\n"
      "Failed: b\\.jpg \xE2\x80\x94 Tessaline couldn't read b\\.jpg\\. It may be damaged or use an unsupported "
      "format\\.\n"
      "\\[3/3\\] c\\.tif \xE2\x86\x92 c-tessaline\\.jpeg  [0-9]+% smaller\n");
  EXPECT_TRUE(std::regex_match(result.err, expected)) << result.err;
  EXPECT_TRUE(std::regex_match(result.out, std::regex("Done: 2 succeeded, 1 failed; ([0-9]+ KB|Zero KB) saved\\.\n")))
      << result.out;
  EXPECT_EQ(storedSize(dir / "out/a-tessaline.jpeg"), std::make_pair(120, 80));
  EXPECT_FALSE(fs::exists(dir / "out/b-tessaline.jpeg"));
}

TEST_F(BatchRun, JsonReportHoldsOneResultPerInputAndNothingElseIsOnStandardOutput) {
  const auto result =
      runTool({"batch", "in", "--out", "out", "--json", "--quiet", "--format", "png", "--max", "40"}, dir.path());
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "Failed: b.jpg \xE2\x80\x94 Tessaline couldn't read b.jpg. It may be damaged or use an unsupported "
            "format.\n");
  // An ASSERT, because parsing text that isn't JSON would throw. The ending also pins the layout:
  // nothing, not even a summary line, follows the closing bracket.
  ASSERT_TRUE(result.out.ends_with("}\n]\n"));
  const auto report = nlohmann::json::parse(result.out);
  ASSERT_EQ(report.size(), 3u);
  const auto& first = report[0];
  // Five is exactly the number of keys checked below, so an added key fails here. The paths are
  // expected in full although the command line gave "in" and "out".
  EXPECT_EQ(first.size(), 5u);
  EXPECT_EQ(first["input"], (dir / "in/a.png").string());
  EXPECT_EQ(first["output"], (dir / "out/a-tessaline.png").string());
  EXPECT_EQ(first["originalBytes"], static_cast<std::int64_t>(fs::file_size(dir / "in/a.png")));
  EXPECT_EQ(first["outputBytes"], static_cast<std::int64_t>(fs::file_size(dir / "out/a-tessaline.png")));
  EXPECT_TRUE(first["savingsPercent"].is_number_integer());
  // Comparing the whole object shows that a failed input has no "output", "outputBytes" or
  // "savingsPercent" key. Its "originalBytes" is 0 even though b.jpg holds 20 bytes.
  EXPECT_EQ(report[1], nlohmann::json::parse(R"({"error": "Tessaline couldn't read b.jpg. It may be damaged or use )"
                                             R"(an unsupported format.", "input": ")" +
                                             (dir / "in/b.jpg").string() + R"(", "originalBytes": 0})"));
  // A limit of 40 acts as 64.
  EXPECT_EQ(storedSize(dir / "out/a-tessaline.png"), std::make_pair(64, 43));
  EXPECT_EQ(storedSize(dir / "out/c-tessaline.png"), std::make_pair(43, 64));
}

TEST_F(BatchRun, QuietLeavesOnlyFailureLines) {
  const auto result = runTool({"batch", "in", "--out", "out", "--quiet"}, dir.path());
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(result.err.starts_with("Failed: b.jpg")) << result.err;
  // Together with the prefix check, a single newline proves that the failure line stands alone.
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1);
}

TEST(Outputs, SingleInputWithoutOutLandsBesideItWithOrdinaryPermissions) {
  TempDir dir;
  writeTestImage(dir / "photos/p.png", 50, 50);
  // The tool inherits this process's umask, so it is fixed for the run to make the expected mode
  // 0666 & ~022 = 0644 whatever the caller's setting. It is put back before the ASSERT below,
  // which could leave the test early.
  const mode_t previous = ::umask(022);
  const auto result = runTool({"compress", "photos", "--format", "webp"}, dir.path());
  ::umask(previous);
  EXPECT_EQ(result.status, 0) << result.err;
  struct stat info {};
  ASSERT_EQ(::stat((dir / "photos/p-tessaline.webp").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  // Two entries are the input and its output, so no temporary file was left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "photos"), fs::directory_iterator()), 2);
}

TEST(Outputs, TakenNamesAreNumberedAndOverwriteReplaces) {
  TempDir dir;
  // The two inputs share a stem but have swapped dimensions, so the size of an output tells which
  // input it came from.
  writeTestImage(dir / "one/Beach.png", 40, 30);
  writeTestImage(dir / "two/Beach.jpg", 30, 40);
  dir.write("out/Beach-tessaline.jpeg", "earlier");
  const auto first = runTool({"batch", "one", "two", "--out", "out", "--quiet"}, dir.path());
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(readFile(dir / "out/Beach-tessaline.jpeg"), "earlier");
  EXPECT_EQ(storedSize(dir / "out/Beach-tessaline-2.jpeg"), std::make_pair(40, 30));
  EXPECT_EQ(storedSize(dir / "out/Beach-tessaline-3.jpeg"), std::make_pair(30, 40));

  // --overwrite replaces the files from before the run, never one that the
  // run itself has just written: the second input takes the next number.
  const auto again = runTool({"batch", "one", "two", "--out", "out", "--quiet", "--overwrite"}, dir.path());
  EXPECT_EQ(again.status, 0) << again.err;
  // The first run left 40 x 30 under "-2"; now that image takes the plain name and "-2" turns into
  // 30 x 40, which shows that both were replaced. Without overwriting, the names up to "-3" would
  // be taken and "-4" would appear.
  EXPECT_EQ(storedSize(dir / "out/Beach-tessaline.jpeg"), std::make_pair(40, 30));
  EXPECT_EQ(storedSize(dir / "out/Beach-tessaline-2.jpeg"), std::make_pair(30, 40));
  EXPECT_FALSE(fs::exists(dir / "out/Beach-tessaline-4.jpeg"));
}

TEST(Outputs, OverwriteNeverReplacesAnOutputOfTheSameRunAndTheReportNamesEachRealFile) {
  TempDir dir;
  writeTestImage(dir / "E/a.png", 40, 30);
  writeTestImage(dir / "E/a.tif", 30, 40);
  const auto result = runTool({"compress", "E/a.png", "E/a.tif", "--out", "Eout", "--overwrite", "--json"}, dir.path());
  EXPECT_EQ(result.status, 0) << result.err;
  const auto report = nlohmann::json::parse(result.out);
  ASSERT_EQ(report.size(), 2u);
  EXPECT_EQ(report[0]["output"], (dir / "Eout/a-tessaline.jpeg").string());
  EXPECT_EQ(report[1]["output"], (dir / "Eout/a-tessaline-2.jpeg").string());
  EXPECT_EQ(storedSize(dir / "Eout/a-tessaline.jpeg"), std::make_pair(40, 30));
  EXPECT_EQ(storedSize(dir / "Eout/a-tessaline-2.jpeg"), std::make_pair(30, 40));
  for (const auto& entry : report) {
    // The size is read through the reported path, so an entry naming the other input's file would
    // be caught if their sizes differ.
    EXPECT_EQ(entry["outputBytes"], static_cast<std::int64_t>(fs::file_size(entry["output"].get<std::string>())));
  }
}

TEST(Outputs, AnOutputNeverReplacesAnInputOfTheRunEvenWithOverwrite) {
  TempDir dir;
  writeTestImage(dir / "a.png", 40, 30);
  writeTestImage(dir / "a-tessaline.jpeg", 30, 40);
  const std::string original = readFile(dir / "a-tessaline.jpeg");
  const auto result = runTool({"batch", ".", "--out", ".", "--overwrite", "--json"}, dir.path());
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(readFile(dir / "a-tessaline.jpeg"), original);
  const auto report = nlohmann::json::parse(result.out);
  // Here the output folder is the searched folder itself, and a file whose name already carries
  // the suffix still counts as an input.
  ASSERT_EQ(report.size(), 2u);
  // Names in byte order: "a-tessaline.jpeg" comes before "a.png".
  EXPECT_EQ(report[0]["output"], (dir / "a-tessaline-tessaline.jpeg").string());
  // The plain name for a.png would be a-tessaline.jpeg, which is an input of this run, so it moves
  // on to "-2" despite --overwrite.
  EXPECT_EQ(report[1]["output"], (dir / "a-tessaline-2.jpeg").string());
}

TEST(Outputs, QualityBelowTenEncodesAsTen) {
  TempDir dir;
  writeTestImage(dir / "p.png", 64, 64);
  for (const char* format : {"jpeg", "webp"}) {
    ASSERT_EQ(runTool({"compress", "p.png", "--out", "q5", "--quality", "5", "--format", format}, dir.path()).status,
              0);
    // A separate folder keeps the plain output name free, so both files can be found under the
    // same name. The comparison relies on the encoder giving identical bytes for identical
    // settings.
    ASSERT_EQ(runTool({"compress", "p.png", "--out", "q10", "--quality", "10", "--format", format}, dir.path()).status,
              0);
    const std::string name = std::string("p-tessaline.") + format;
    EXPECT_EQ(readFile(dir / "q5" / name), readFile(dir / "q10" / name)) << format;
  }
}

// The output folder inside the searched folder: each run takes the one
// original and never the outputs of the runs before it, with or without
// --overwrite, however --out spells the folder.
struct RepeatedRun {
  // Becomes part of the test's name, so it must be unique and made of letters and digits.
  const char* label;
  const char* out;
  bool overwrite;
  std::set<std::string> outputs;  // in g/web after three runs
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RepeatedRun.
void PrintTo(const RepeatedRun& run, std::ostream* out) {
  *out << run.label << " (--out " << run.out << (run.overwrite ? " --overwrite" : "") << ")";
}

class OutputFolderInsideTheInputs : public ::testing::TestWithParam<RepeatedRun> {};

TEST_P(OutputFolderInsideTheInputs, ThreeRunsCompressOnlyTheOriginal) {
  const RepeatedRun& run = GetParam();
  TempDir dir;
  writeTestImage(dir / "g/photo.png", 40, 30);
  for (int time = 1; time <= 3; ++time) {
    std::vector<std::string> arguments{"batch", "g", "--out", run.out, "--json"};
    if (run.overwrite) arguments.push_back("--overwrite");
    const auto result = runTool(arguments, dir.path());
    EXPECT_EQ(result.status, 0) << result.err;
    const auto report = nlohmann::json::parse(result.out);
    // If the output folder were searched too, the second run would already report two entries,
    // photo.png and the first run's output.
    ASSERT_EQ(report.size(), 1u) << "run " << time << ":\n" << result.out;
    EXPECT_EQ(report[0]["input"], (dir / "g/photo.png").string());
  }
  std::set<std::string> names;
  // Always reads g/web, so the case with another spelling passes only if its path leads to the
  // same folder.
  for (const auto& entry : fs::directory_iterator(dir / "g/web")) names.insert(entry.path().filename().string());
  EXPECT_EQ(names, run.outputs);
}

// Without --overwrite each of the three runs adds a numbered name; with it, one file is replaced
// each time. The test itself never creates g/elsewhere.
INSTANTIATE_TEST_SUITE_P(
    Spellings, OutputFolderInsideTheInputs,
    ::testing::Values(RepeatedRun{"NewNames",
                                  "g/web",
                                  false,
                                  {"photo-tessaline.jpeg", "photo-tessaline-2.jpeg", "photo-tessaline-3.jpeg"}},
                      RepeatedRun{"Overwrite", "g/web", true, {"photo-tessaline.jpeg"}},
                      RepeatedRun{"OtherSpelling", "./g/elsewhere/../web/", true, {"photo-tessaline.jpeg"}}),
    [](const auto& test) { return std::string(test.param.label); });

}  // namespace
}  // namespace tessaline
