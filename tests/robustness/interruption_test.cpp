// SIGINT or SIGTERM in the middle of a batch run: the process ends by that
// signal (status 128 + its number), no temporary file is left behind and
// every file under a final output name is a whole image. The run has one file
// in flight per CPU, or one at a time under `taskset -c 0`.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "robustness/fault_support.h"
#include "support/images.h"
#include "support/temp_dir.h"

namespace tessaline {
namespace {

using testing::storedSize;
using testing::TempDir;
using testing::temporaryFiles;
namespace fs = std::filesystem;

// The signal is sent once `outputsBefore` outputs exist, so that it always
// lands in the middle of the run, at a different file each time.
struct Interruption {
  int signalNumber;
  int outputsBefore;
  bool oneCpu = false;
};

void PrintTo(const Interruption& c, std::ostream* out) {
  *out << (c.signalNumber == SIGINT ? "SIGINT" : "SIGTERM") << " after " << c.outputsBefore << " outputs"
       << (c.oneCpu ? " on one CPU" : "");
}

class Interrupted : public ::testing::TestWithParam<Interruption> {
 protected:
  static void SetUpTestSuite() {
    inputs_ = new TempDir;
    fs::create_directories(*inputs_ / "in");
    for (int i = 0; i < 40; ++i) {
      testing::writeTestImage(*inputs_ / ("in/photo-" + std::to_string(100 + i) + ".png"), 900, 600, i % 2 == 0);
    }
  }
  static void TearDownTestSuite() {
    delete inputs_;
    inputs_ = nullptr;
  }
  static TempDir* inputs_;
};

TempDir* Interrupted::inputs_ = nullptr;

TEST_P(Interrupted, EndsByTheSignalWithOnlyWholeOutputs) {
  const auto [signalNumber, outputsBefore, oneCpu] = GetParam();
  TempDir dir;
  const fs::path out = dir / "out";
  std::vector<std::string> command;
  if (oneCpu) command = {"taskset", "-c", "0"};
  command.insert(command.end(), {testing::toolBinary().string(), "batch", (inputs_->path() / "in").string(), "--out",
                                 out.string(), "--format", "png"});
  const pid_t pid = testing::startCommand(command, dir.path(), dir / "stdout", dir / "stderr");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
  for (;;) {
    std::error_code ignored;
    int outputs = 0;
    for (const auto& entry : fs::directory_iterator(out, ignored)) {
      if (!entry.path().filename().string().starts_with(".")) ++outputs;
    }
    if (outputs >= outputsBefore || std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(::kill(pid, signalNumber), 0);
  const int status = testing::waitForExit(pid);

  EXPECT_EQ(status, 128 + signalNumber) << "the run was not interrupted; stderr:\n"
                                        << testing::readFile(dir / "stderr");
  EXPECT_TRUE(temporaryFiles(out).empty());
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(out, ignored)) {
    EXPECT_EQ(storedSize(entry.path()), std::make_pair(900, 600)) << entry.path();
  }
}

INSTANTIATE_TEST_SUITE_P(SignalsAtSeveralMoments, Interrupted,
                         ::testing::Values(Interruption{SIGINT, 0}, Interruption{SIGTERM, 1}, Interruption{SIGINT, 3},
                                           Interruption{SIGTERM, 8}, Interruption{SIGINT, 15},
                                           Interruption{SIGTERM, 25}, Interruption{SIGINT, 2, true},
                                           Interruption{SIGTERM, 9, true}),
                         [](const auto& test) {
                           return std::string(test.param.signalNumber == SIGINT ? "Sigint" : "Sigterm") + "After" +
                                  std::to_string(test.param.outputsBefore) + "Outputs" +
                                  (test.param.oneCpu ? "OnOneCpu" : "");
                         });

}  // namespace
}  // namespace tessaline
