// Signals that end the process, caught while an output is being written: the
// tool runs under strace, which holds every fdatasync(2) for a few seconds, so
// that the temporary file of the write is there when the signal comes. Then
// the process must end by that very signal, whichever of its threads took
// it, and leave no temporary file. A signal that was ignored when the tool
// started stays ignored, and SIGXFSZ (a write over `ulimit -f`) fails that
// one file. Temporary files that runs killed outright left behind are
// removed by the next run into the folder when their owner is gone, and only
// then.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "robustness/fault_support.h"
#include "support/images.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace tessaline {
namespace {

using testing::failureLine;
using testing::readFile;
using testing::storedSize;
using testing::TempDir;
using testing::temporaryFiles;
using testing::toolBinary;
namespace fs = std::filesystem;

bool straceWorks() {
  static const bool works = [] {
    TempDir probe;
    return testing::runCommand({"strace", "-qq", "-f", "-o", "/dev/null", "true"}, probe.path()).status == 0;
  }();
  return works;
}

// LeakSanitizer can't stop the world under strace; a run that ends by a
// signal never gets to it anyway.
const std::vector<std::string> underStrace{"ASAN_OPTIONS=detect_leaks=0:abort_on_error=1"};

// A run of the tool that sits in fdatasync(2) on its first output, with the
// temporary file written in full, for `holdSeconds`.
struct HeldRun {
  pid_t tracer = 0;  // strace; it ends the way the tool ended
  pid_t tool = 0;    // from the temporary file's name
  std::string temporary;
};

HeldRun startHeldInWrite(const TempDir& dir, const std::vector<std::string>& prefix, int inputs, int holdSeconds) {
  for (int i = 0; i < inputs; ++i) {
    testing::writeNoiseImage(dir / ("in/photo-" + std::to_string(i) + ".png"), 200, 150);
  }
  std::vector<std::string> command = prefix;
  command.insert(command.end(), {"strace", "-qq", "-f", "-o", "/dev/null", "-e", "trace=fdatasync", "-e",
                                 "inject=fdatasync:delay_enter=" + std::to_string(holdSeconds * 1000000),
                                 toolBinary().string(), "batch", "in", "--out", "out", "--format", "png"});
  HeldRun run;
  run.tracer = testing::startCommand(command, dir.path(), dir / "stdout", dir / "stderr", underStrace);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < deadline) {
    const auto found = temporaryFiles(dir / "out");
    if (!found.empty()) {
      run.temporary = found.front();
      // .tessaline-<pid>-<random>.tmp
      run.tool = static_cast<pid_t>(std::stol(run.temporary.substr(std::string(".tessaline-").size())));
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return run;
}

// A thread of `pid` other than its main thread, the one that writes, that
// does not block `signal`; 0 when there is none. A signal sent to a thread
// that blocks it waits on that thread alone (the imaging library's threads
// block every signal), so such a thread would not show how the tool ends.
pid_t otherThreadOf(pid_t pid, int signal) {
  std::error_code ignored;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ignored)) {
    const pid_t tid = static_cast<pid_t>(std::stol(task.path().filename().string()));
    if (tid == pid) continue;
    std::istringstream status(readFile(task.path() / "status"));
    for (std::string line; std::getline(status, line);) {
      if (!line.starts_with("SigBlk:")) continue;
      const unsigned long long blocked = std::stoull(line.substr(line.find_first_not_of(" \t", 7)), nullptr, 16);
      if ((blocked & (1ULL << (signal - 1))) == 0) return tid;
    }
  }
  return 0;
}

struct EndingSignal {
  const char* name;
  int number;
  bool toAnotherThread = false;
};

void PrintTo(const EndingSignal& s, std::ostream* out) {
  *out << s.name << " (signal " << s.number << (s.toAnotherThread ? ", to another thread" : "") << ")";
}

class EndingSignals : public ::testing::TestWithParam<EndingSignal> {};

TEST_P(EndingSignals, EndTheRunByThatSignalWithoutATemporaryFile) {
  if (!straceWorks()) GTEST_SKIP() << "strace cannot trace here";
  const auto [name, number, toAnotherThread] = GetParam();
  TempDir dir;
  // More files than the workers may take up ahead of the first output: while
  // that output is held, the workers wait for room instead of running out of
  // files and ending, which would lose a signal sent to one of them.
  const HeldRun run = startHeldInWrite(dir, {}, 8, 4);
  ASSERT_NE(run.tool, 0) << "no temporary file appeared; stderr:\n" << readFile(dir / "stderr");
  ASSERT_TRUE(fs::exists(dir / "out" / run.temporary));
  if (toAnotherThread) {
    const pid_t thread = otherThreadOf(run.tool, number);
    ASSERT_NE(thread, 0) << "no thread but the writing one takes the signal";
    ASSERT_EQ(::syscall(SYS_tgkill, run.tool, thread, number), 0);
  } else {
    ASSERT_EQ(::kill(run.tool, number), 0);
  }
  const int status = testing::waitForExit(run.tracer);

  EXPECT_EQ(status, 128 + number) << "stderr:\n" << readFile(dir / "stderr");
  EXPECT_EQ(temporaryFiles(dir / "out"), std::vector<std::string>{});
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(dir / "out", ignored)) {
    EXPECT_EQ(storedSize(entry.path()), std::make_pair(200, 150)) << entry.path();
  }
}

INSTANTIATE_TEST_SUITE_P(EveryKind, EndingSignals,
                         ::testing::Values(EndingSignal{"Sighup", SIGHUP}, EndingSignal{"Sigint", SIGINT},
                                           EndingSignal{"Sigquit", SIGQUIT}, EndingSignal{"Sigterm", SIGTERM},
                                           EndingSignal{"Sigusr1", SIGUSR1}, EndingSignal{"Sigusr2", SIGUSR2},
                                           EndingSignal{"Sigalrm", SIGALRM}, EndingSignal{"Sigxcpu", SIGXCPU},
                                           EndingSignal{"Sigvtalrm", SIGVTALRM}, EndingSignal{"Sigpwr", SIGPWR},
                                           EndingSignal{"FirstRealTimeSignal", SIGRTMIN},
                                           EndingSignal{"SigusrToAWorkerThread", SIGUSR1, true},
                                           EndingSignal{"SigquitToAWorkerThread", SIGQUIT, true}),
                         [](const auto& test) { return std::string(test.param.name); });

// nohup ignores SIGHUP; a shell ignores SIGINT and SIGQUIT in its background
// jobs. The signal then does nothing, and the run ends as it would have.
class InheritedIgnored : public ::testing::TestWithParam<EndingSignal> {};

TEST_P(InheritedIgnored, StaysIgnored) {
  if (!straceWorks()) GTEST_SKIP() << "strace cannot trace here";
  const auto [name, number, toAnotherThread] = GetParam();
  TempDir dir;
  const std::string ignore = "trap '' " + std::to_string(number) + "; exec \"$@\"";
  const HeldRun run = startHeldInWrite(dir, {"sh", "-c", ignore, "ignoring"}, 2, 2);
  ASSERT_NE(run.tool, 0) << "no temporary file appeared; stderr:\n" << readFile(dir / "stderr");
  ASSERT_EQ(::kill(run.tool, number), 0);
  const int status = testing::waitForExit(run.tracer);

  EXPECT_EQ(status, 0) << "stderr:\n" << readFile(dir / "stderr");
  EXPECT_EQ(storedSize(dir / "out/photo-0-tessaline.png"), std::make_pair(200, 150));
  EXPECT_EQ(storedSize(dir / "out/photo-1-tessaline.png"), std::make_pair(200, 150));
  EXPECT_EQ(temporaryFiles(dir / "out"), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(NohupAndBackgroundJobs, InheritedIgnored,
                         ::testing::Values(EndingSignal{"Sighup", SIGHUP}, EndingSignal{"Sigint", SIGINT},
                                           EndingSignal{"Sigquit", SIGQUIT}, EndingSignal{"Sigusr1", SIGUSR1}),
                         [](const auto& test) { return std::string(test.param.name); });

// Over the file size limit the kernel sends SIGXFSZ, which by default ends
// the process; ignored, the write fails with EFBIG and only that file fails.
TEST(FileSizeLimit, AnOutputOverTheLimitFailsAloneAsUnsaved) {
  TempDir dir;
  testing::writeTestImage(dir / "in/1-small.png", 64, 48);
  testing::writeNoiseImage(dir / "in/2-noise.png", 500, 500);
  testing::writeTestImage(dir / "in/3-small.png", 48, 64);
  const auto result = testing::runCommand({"prlimit", "--fsize=200000", "--", toolBinary().string(), "batch", "in",
                                           "--out", "out", "--format", "png", "--json"},
                                          dir.path());
  EXPECT_EQ(result.status, 1);
  const std::string message = "The file couldn't be saved. File too large.";
  EXPECT_EQ(result.err, failureLine("2-noise.png", message));
  const auto report = nlohmann::json::parse(result.out);
  ASSERT_EQ(report.size(), 3u);
  EXPECT_EQ(report[1]["error"], message);
  EXPECT_EQ(storedSize(dir / "out/1-small-tessaline.png"), std::make_pair(64, 48));
  EXPECT_EQ(storedSize(dir / "out/3-small-tessaline.png"), std::make_pair(48, 64));
  EXPECT_FALSE(fs::exists(dir / "out/2-noise-tessaline.png"));
  EXPECT_EQ(temporaryFiles(dir / "out"), std::vector<std::string>{});
}

// The process id of a process that has ended.
pid_t endedProcess() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  testing::waitForExit(pid);
  return pid;
}

TEST(AbandonedTemporaries, TheNextRunRemovesThoseWhoseOwnerIsGoneAndOnlyThose) {
  TempDir dir;
  testing::writeTestImage(dir / "in/a.png", 32, 24);
  const std::string dead = std::to_string(endedProcess());
  const std::string alive = std::to_string(::getpid());
  const auto abandoned = dir.write("out/.tessaline-" + dead + "-abandoned000.tmp", "left by SIGKILL");
  const auto writing = dir.write("out/.tessaline-" + alive + "-beingwritten.tmp", "a live run's");
  const auto locked = dir.write("out/.tessaline-" + dead + "-lockedbyother.tmp", "a run in another pid namespace");
  const auto unnumbered = dir.write("out/.tessaline-a1b2c3d4e5f6.tmp", "no owner to check");
  const auto notOurs = dir.write("out/.tessaline-" + dead + "-x.tmp.bak", "not a temporary file");
  fs::create_directories(dir / ("out/.tessaline-" + dead + "-afolder0000.tmp"));
  const testing::FileLock lock(locked);

  const auto result = testing::runTool({"batch", "in", "--out", "out"}, dir.path());
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_FALSE(fs::exists(abandoned));
  for (const auto& kept :
       {writing, locked, unnumbered, notOurs, dir / ("out/.tessaline-" + dead + "-afolder0000.tmp")}) {
    EXPECT_TRUE(fs::exists(kept)) << kept;
  }
  EXPECT_EQ(storedSize(dir / "out/a-tessaline.jpeg"), std::make_pair(32, 24));
}

}  // namespace
}  // namespace tessaline
