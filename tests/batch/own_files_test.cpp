// With --overwrite, an output replaces any file but the run's own: its
// inputs and the outputs it wrote, each still at its name. A file that only
// has the inode number of one of its outputs is not its own: when another
// run replaces an output, the number is free for any new file in the folder
// (three runs into one folder wrote 26 files for 20 inputs, numbering names
// for files they took for their own).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "batch/file_pipeline.h"
#include "support/imaging.h"

namespace tessaline::testing {
namespace {

namespace fs = std::filesystem;

struct OwnCase {
  const char* label;
  // What happens to the first output, a-tessaline.jpeg, before the second
  // input is placed.
  void (*between)(const fs::path& out);
  const char* secondInput;
  const char* secondOutput;
};

void PrintTo(const OwnCase& c, std::ostream* out) { *out << c.label; }

class OwnOutputs : public ImagingTest, public ::testing::WithParamInterface<OwnCase> {};

TEST_P(OwnOutputs, AreTheFilesStillAtTheirNames) {
  const OwnCase& c = GetParam();
  writeTestImage(dir_ / "a.png", 32, 24);
  writeTestImage(dir_ / "sub/a.png", 32, 24);
  writeTestImage(dir_ / "b.png", 32, 24);
  FileSettings settings;
  settings.overwrite = true;
  settings.outputFolder = dir_ / "out";
  fs::create_directories(settings.outputFolder);
  OwnFiles own;
  for (const char* input : {"a.png", "sub/a.png", "b.png"}) own.addInput(dir_ / input);
  const FileResult first = compressFile(dir_ / "a.png", settings, own);
  ASSERT_EQ(first.output, (settings.outputFolder / "a-tessaline.jpeg").string());
  c.between(settings.outputFolder);
  const FileResult second = compressFile(dir_ / c.secondInput, settings, own);
  EXPECT_EQ(second.output, (settings.outputFolder / c.secondOutput).string());
}

INSTANTIATE_TEST_SUITE_P(Overwrite, OwnOutputs,
                         ::testing::Values(OwnCase{"SameNameAgain", [](const fs::path&) {}, "sub/a.png",
                                                   "a-tessaline-2.jpeg"},
                                           // Another run put its own file at the name.
                                           OwnCase{"ReplacedByAnotherRun",
                                                   [](const fs::path& out) {
                                                     { std::ofstream(out / "other.tmp") << "another run's"; }
                                                     fs::rename(out / "other.tmp", out / "a-tessaline.jpeg");
                                                   },
                                                   "sub/a.png", "a-tessaline.jpeg"},
                                           // The inode number of our output, now at another name: as when the
                                           // number is freed and comes back for another run's file.
                                           OwnCase{"ItsInodeAtAnotherName",
                                                   [](const fs::path& out) {
                                                     fs::rename(out / "a-tessaline.jpeg", out / "b-tessaline.jpeg");
                                                   },
                                                   "b.png", "b-tessaline.jpeg"}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.label); });

}  // namespace
}  // namespace tessaline::testing
