// A run with several files in flight (one per CPU) against the same run on
// one CPU (`taskset -c 0`, one file at a time): the console text, the report,
// the exit status, the output names and every output byte are the same.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/images.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace tessaline {
namespace {

using testing::readFile;
using testing::runCommand;
using testing::TempDir;
using testing::writeTestImage;
namespace fs = std::filesystem;

// Every file in `folder` by name, with its bytes.
std::map<std::string, std::string> contentsOf(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    files[entry.path().filename().string()] = readFile(entry.path());
  }
  return files;
}

struct RunCase {
  const char* name;
  std::vector<std::string> options;
  std::size_t filesAfter;  // in the output folder
};

void PrintTo(const RunCase& c, std::ostream* out) { *out << c.name; }

class SeveralInFlight : public ::testing::TestWithParam<RunCase> {
 protected:
  static void SetUpTestSuite() {
    inputs_ = new TempDir;
    // A large file first and small ones after it, so that later files finish
    // before earlier ones; two stems alike, so that names are numbered; one
    // file that fails.
    writeTestImage(*inputs_ / "in/01-large.png", 1400, 1000);
    for (int i = 2; i <= 13; ++i) {
      writeTestImage(*inputs_ / ("in/" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "-small.png"), 40 + 7 * i,
                     30 + 5 * i, i % 3 == 0);
    }
    writeTestImage(*inputs_ / "in/14-same.png", 90, 60);
    writeTestImage(*inputs_ / "in/14-same.jpg", 60, 90);
    inputs_->write("in/15-broken.jpg", "not an image");
    writeTestImage(*inputs_ / "in/16-last.tif", 300, 200, true);
  }
  static void TearDownTestSuite() {
    delete inputs_;
    inputs_ = nullptr;
  }

  // Runs the tool over the inputs into a fresh "out" that already holds one
  // of the names, and moves that folder to `keep`.
  testing::ToolResult run(const std::vector<std::string>& prefix, const fs::path& keep) {
    fs::remove_all(work_ / "out");
    work_.write("out/14-same-tessaline.jpeg", "from an earlier run");
    work_.write("out/14-same-tessaline.png", "from an earlier run");
    work_.write("out/14-same-tessaline.webp", "from an earlier run");
    work_.write("out/14-same-tessaline.heic", "from an earlier run");
    std::vector<std::string> command = prefix;
    command.insert(command.end(), {testing::toolBinary().string(), "batch", (inputs_->path() / "in").string(), "--out",
                                   (work_ / "out").string()});
    command.insert(command.end(), GetParam().options.begin(), GetParam().options.end());
    const auto result = runCommand(command, work_.path());
    fs::rename(work_ / "out", keep);
    return result;
  }

  static TempDir* inputs_;
  TempDir work_;
};

TempDir* SeveralInFlight::inputs_ = nullptr;

TEST_P(SeveralInFlight, PrintsReportsAndWritesExactlyWhatOneCpuDoes) {
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one CPU here: every run has one file in flight";
  const auto oneCpu = run({"taskset", "-c", "0"}, work_ / "one-cpu");
  const auto everyCpu = run({}, work_ / "every-cpu");
  const auto again = run({}, work_ / "again");

  ASSERT_EQ(oneCpu.status, 1) << oneCpu.err;
  EXPECT_NE(oneCpu.err.find("15-broken.jpg"), std::string::npos);
  for (const auto* other : {&everyCpu, &again}) {
    EXPECT_EQ(other->status, oneCpu.status);
    EXPECT_EQ(other->err, oneCpu.err);
    EXPECT_EQ(other->out, oneCpu.out);
  }
  const auto expected = contentsOf(work_ / "one-cpu");
  EXPECT_EQ(expected.size(), GetParam().filesAfter);
  EXPECT_TRUE(contentsOf(work_ / "every-cpu") == expected) << "outputs differ from the one-CPU run";
  EXPECT_TRUE(contentsOf(work_ / "again") == expected) << "outputs differ between two runs";
}

INSTANTIATE_TEST_SUITE_P(
    Runs, SeveralInFlight,
    // 16 outputs beside the 4 earlier files; with --overwrite the earlier
    // HEIC is replaced by the first of the two alike.
    ::testing::Values(RunCase{"JpegSummary", {}, 20}, RunCase{"WebpJson", {"--format", "webp", "--json"}, 20},
                      RunCase{"PngJsonQuietResized", {"--format", "png", "--json", "--quiet", "--max", "200"}, 20},
                      RunCase{"HeicOverwrite", {"--format", "heic", "--max", "120", "--overwrite"}, 19}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace tessaline
