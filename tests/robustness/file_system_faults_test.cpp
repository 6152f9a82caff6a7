// Faults of the file system around a batch run: a read-only output folder, a
// disk that fills up part-way, inputs that vanish or become unreadable after
// they were collected, folders that cannot be listed, symbolic-link loops,
// and file names that are hard to print. Each run must go on past the
// faulty file, report it with the right message, keep earlier outputs and
// leave no partial or temporary file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "robustness/fault_support.h"
#include "support/images.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace tessaline {
namespace {

using testing::failureLine;
using testing::prefixed;
using testing::readFile;
using testing::runTool;
using testing::storedSize;
using testing::TempDir;
using testing::temporaryFiles;
using testing::toolBinary;
using testing::unreadableMessage;
using testing::waitUntil;
namespace fs = std::filesystem;

std::set<std::string> namesIn(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored)) names.insert(entry.path().filename().string());
  return names;
}

// A small gradient image (testing::writeTestImage) in a folder made if needed.
void writeImage(const fs::path& path, int width, int height, bool alpha = false) {
  fs::create_directories(path.parent_path());
  testing::writeTestImage(path, width, height, alpha);
}

TEST(FileSystemFaults, ReadOnlyOutputFolderFailsEveryFileAndTheRunGoesOn) {
  if (!testing::mountNamespacesWork()) GTEST_SKIP() << "no private mount namespace here (needs root or CAP_SYS_ADMIN)";
  TempDir dir;
  writeImage(dir / "in/a.png", 40, 30);
  writeImage(dir / "in/b.jpg", 30, 40);
  writeImage(dir / "in/c.webp", 20, 20, true);
  const auto previous = dir.write("out/a-tessaline.jpeg", "an earlier output");

  const auto result = testing::runInMountNamespace(
      "out=$1; shift; mount --bind \"$out\" \"$out\" && mount -o remount,bind,ro \"$out\" || exit 99; exec \"$@\"",
      {(dir / "out").string(), toolBinary().string(), "batch", "in", "--out", "out", "--json"}, dir.path());

  ASSERT_NE(result.status, 99) << result.err;
  EXPECT_EQ(result.status, 1);
  const std::string message = "The file couldn't be saved. Read-only file system.";
  EXPECT_EQ(result.err, failureLine("a.png", message) + failureLine("b.jpg", message) + failureLine("c.webp", message));
  const auto report = nlohmann::json::parse(result.out);
  ASSERT_EQ(report.size(), 3u);
  for (const auto& entry : report) EXPECT_EQ(entry["error"], message);
  EXPECT_EQ(namesIn(dir / "out"), std::set<std::string>{"a-tessaline.jpeg"});
  EXPECT_EQ(readFile(previous), "an earlier output");
}

// The output folder is a small tmpfs: the first and last outputs fit, the
// middle one does not. The failed write must give its space back, so that the
// file after it is written again.
class DiskFull : public ::testing::TestWithParam<bool> {};

TEST_P(DiskFull, TheFileThatDoesNotFitFailsAloneAndLeavesNothingBehind) {
  if (!testing::mountNamespacesWork()) GTEST_SKIP() << "no private mount namespace here (needs root or CAP_SYS_ADMIN)";
  const bool overwrite = GetParam();
  TempDir dir;
  writeImage(dir / "in/1-small.png", 64, 48);
  testing::writeNoiseImage(dir / "in/2-noise.png", 700, 700);
  writeImage(dir / "in/3-small.png", 48, 64);
  writeImage(dir / "before/earlier.png", 20, 10);
  const std::string earlier = readFile(dir / "before/earlier.png");
  dir.write("before/2-noise-tessaline.png", "the output of an earlier run");
  fs::create_directories(dir / "after");

  std::vector<std::string> arguments{(dir / "out").string(),
                                     (dir / "before").string(),
                                     (dir / "after").string(),
                                     toolBinary().string(),
                                     "batch",
                                     "in",
                                     "--out",
                                     "out",
                                     "--format",
                                     "png",
                                     "--json"};
  if (overwrite) arguments.push_back("--overwrite");
  const auto result = testing::runInMountNamespace(
      "out=$1; before=$2; after=$3; shift 3\n"
      "mkdir -p \"$out\" && mount -t tmpfs -o size=256k tmpfs \"$out\" && cp -a \"$before\"/. \"$out\"/ || exit 99\n"
      "\"$@\"; status=$?\n"
      "cp -a \"$out\"/. \"$after\"/ || exit 98\n"
      "exit $status",
      arguments, dir.path());

  ASSERT_LT(result.status, 98) << result.err;
  EXPECT_EQ(result.status, 1);
  const std::string message = "The file couldn't be saved. No space left on device.";
  EXPECT_EQ(result.err, failureLine("2-noise.png", message));
  const auto report = nlohmann::json::parse(result.out);
  ASSERT_EQ(report.size(), 3u);
  EXPECT_EQ(report[1]["error"], message);
  EXPECT_FALSE(report[0].contains("error"));
  EXPECT_FALSE(report[2].contains("error"));

  const fs::path after = dir / "after";
  EXPECT_EQ(namesIn(after), (std::set<std::string>{"1-small-tessaline.png", "2-noise-tessaline.png",
                                                   "3-small-tessaline.png", "earlier.png"}));
  EXPECT_TRUE(temporaryFiles(after).empty());
  EXPECT_EQ(readFile(after / "earlier.png"), earlier);
  EXPECT_EQ(readFile(after / "2-noise-tessaline.png"), "the output of an earlier run");
  EXPECT_EQ(storedSize(after / "1-small-tessaline.png"), std::make_pair(64, 48));
  EXPECT_EQ(storedSize(after / "3-small-tessaline.png"), std::make_pair(48, 64));
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutOverwrite, DiskFull, ::testing::Bool(),
                         [](const auto& test) { return test.param ? "Overwrite" : "NewNames"; });

// Collection happens before the first file is loaded. The tool's standard
// error is a full pipe, so after the first file it blocks on its progress
// line; while it waits, later inputs are removed, replaced by a folder or
// locked, and only then is it let go on. With two CPUs the run takes files up
// at most two per CPU ahead of the one it writes, so the files changed here,
// the ninth to the eleventh, are still untouched.
class InputsChanged : public ::testing::TestWithParam<const char*> {};

TEST_P(InputsChanged, InputsThatVanishOrLockAfterCollectionFailAlone) {
  const std::string cpus = GetParam();
  if (cpus != "0" && std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one CPU here";
  std::vector<std::string> prefix;
  const bool canLock = testing::permissionsBindUs(prefix);
  if (!canLock) prefix.clear();
  prefix.insert(prefix.end(), {"taskset", "-c", cpus});
  TempDir dir;
  for (const char* name :
       {"a.png", "b.png", "c.png", "d.png", "e.png", "f.png", "g.png", "h.png", "i.png", "j.png", "k.png", "l.png"}) {
    writeImage(dir / "in" / name, 32, 24);
  }

  int pipeEnds[2];
  ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
  ::fcntl(pipeEnds[1], F_SETPIPE_SZ, 4096);
  ::fcntl(pipeEnds[1], F_SETFL, O_NONBLOCK);
  const std::string filler(4096, 'x');
  std::size_t filled = 0;
  for (ssize_t n; (n = ::write(pipeEnds[1], filler.data(), filler.size())) > 0;) filled += static_cast<std::size_t>(n);
  ::fcntl(pipeEnds[1], F_SETFL, 0);

  // The tool's standard error is the pipe's writing end, opened anew in the
  // child through /proc.
  const pid_t pid = testing::startCommand(prefixed(prefix, {toolBinary().string(), "batch", "in", "--out", "out"}),
                                          dir.path(), "/dev/null", "/proc/self/fd/" + std::to_string(pipeEnds[1]));
  ::close(pipeEnds[1]);

  // Wait until the tool sits in write(2) on its standard error.
  const bool blocked =
      waitUntil([&] { return readFile("/proc/" + std::to_string(pid) + "/syscall").starts_with("1 0x2 "); },
                std::chrono::seconds(120));
  EXPECT_TRUE(blocked) << "the tool never wrote its first progress line";
  fs::remove(dir / "in/i.png");
  fs::remove(dir / "in/j.png");
  fs::create_directory(dir / "in/j.png");
  if (canLock) fs::permissions(dir / "in/k.png", fs::perms::none);

  std::string err;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) != 0;) {
    if (n > 0) err.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipeEnds[0]);
  const int status = testing::waitForExit(pid);
  ASSERT_GE(err.size(), filled);
  err.erase(0, filled);

  EXPECT_EQ(status, 1);
  EXPECT_NE(err.find(failureLine("i.png", unreadableMessage("i.png"))), std::string::npos) << err;
  EXPECT_NE(err.find(failureLine("j.png", unreadableMessage("j.png"))), std::string::npos) << err;
  if (canLock) {
    EXPECT_NE(err.find(failureLine("k.png", unreadableMessage("k.png"))), std::string::npos) << err;
  }
  EXPECT_NE(err.find("[12/12] l.png"), std::string::npos) << err;
  std::set<std::string> expected;
  for (const char* stem : {"a", "b", "c", "d", "e", "f", "g", "h", "l"})
    expected.insert(std::string(stem) + "-tessaline.jpeg");
  if (!canLock) expected.insert("k-tessaline.jpeg");
  EXPECT_EQ(namesIn(dir / "out"), expected);
  EXPECT_EQ(storedSize(dir / "out/l-tessaline.jpeg"), std::make_pair(32, 24));
}

INSTANTIATE_TEST_SUITE_P(OneAndTwoCpus, InputsChanged, ::testing::Values("0", "0,1"),
                         [](const auto& test) { return std::string(test.param) == "0" ? "OneCpu" : "TwoCpus"; });

TEST(FileSystemFaults, FolderThatCannotBeListedIsPassedOverSilently) {
  std::vector<std::string> prefix;
  if (!testing::permissionsBindUs(prefix)) GTEST_SKIP() << "root cannot drop its file capabilities here";
  TempDir dir;
  writeImage(dir / "in/ok.png", 20, 20);
  writeImage(dir / "in/locked/hidden.png", 20, 20);
  fs::permissions(dir / "in/locked", fs::perms::none);

  const auto result = testing::runCommand(
      prefixed(prefix, {toolBinary().string(), "batch", "in", "--out", "out", "--json"}), dir.path());
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  const auto report = nlohmann::json::parse(result.out);
  ASSERT_EQ(report.size(), 1u);
  EXPECT_EQ(report[0]["input"], (dir / "in/ok.png").string());

  const auto alone =
      testing::runCommand(prefixed(prefix, {toolBinary().string(), "batch", "in/locked", "--out", "out2"}), dir.path());
  EXPECT_EQ(alone.status, 2);
  EXPECT_EQ(alone.err, "No image files were found.\n");
  EXPECT_FALSE(fs::exists(dir / "out2"));
}

TEST(FileSystemFaults, SymbolicLinkLoopsEndTheSearchAndFailOnlyWhereTheyPoseAsImages) {
  TempDir dir;
  writeImage(dir / "in/a.png", 20, 20);
  fs::create_directories(dir / "in/sub");
  fs::create_directory_symlink(".", dir / "in/loop");
  fs::create_directory_symlink("../..", dir / "in/sub/up");
  fs::create_directory_symlink(".", dir / "in/dir.png");
  fs::create_symlink("self.png", dir / "in/self.png");

  const auto result = runTool({"batch", "in", "--out", "out", "--json"}, dir.path());
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, failureLine("dir.png", unreadableMessage("dir.png")) +
                            failureLine("self.png", unreadableMessage("self.png")));
  const auto report = nlohmann::json::parse(result.out);
  ASSERT_EQ(report.size(), 3u);
  EXPECT_EQ(report[0]["input"], (dir / "in/a.png").string());
  EXPECT_EQ(namesIn(dir / "out"), std::set<std::string>{"a-tessaline.jpeg"});
}

// A FIFO named like an image, as a half-set-up share or a tool's pipe might
// leave in a folder: opening it for reading would wait for a writer forever.
TEST(FileSystemFaults, FifoNamedLikeAnImageIsRefusedWithoutWaiting) {
  TempDir dir;
  fs::create_directories(dir / "in");
  ASSERT_EQ(::mkfifo((dir / "in/a.jpg").c_str(), 0644), 0);
  writeImage(dir / "in/b.png", 20, 20);

  const pid_t pid = testing::startCommand({toolBinary().string(), "batch", "in", "--out", "out", "--json"}, dir.path(),
                                          dir / "stdout", dir / "stderr");
  int status = 0;
  if (!waitUntil([&] { return ::waitpid(pid, &status, WNOHANG) != 0; }, std::chrono::seconds(60))) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    FAIL() << "the run still waited on the FIFO after 60 seconds";
  }
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(readFile(dir / "stderr"), failureLine("a.jpg", unreadableMessage("a.jpg")));
  EXPECT_EQ(namesIn(dir / "out"), std::set<std::string>{"b-tessaline.jpeg"});
}

// A name that a careless printf or console line would mangle: each must reach
// the output name, the failure line and the JSON report unchanged.
// A name as a file system may hold it, and what to call it in the test list
// (the name itself would print raw bytes there).
struct HardName {
  const char* label;
  std::string stem;
};

void PrintTo(const HardName& name, std::ostream* out) { *out << name.label; }

class HardFileName : public ::testing::TestWithParam<HardName> {};

TEST_P(HardFileName, ReachesOutputsAndMessagesUnchanged) {
  const std::string stem = GetParam().stem;
  TempDir dir;
  writeImage(dir / "in" / (stem + ".png"), 24, 16);
  dir.write("in/broken " + stem + ".jpg", "not an image at all");

  const auto result = runTool({"batch", "in", "--out", "out"}, dir.path());
  EXPECT_EQ(result.status, 1);
  const std::string broken = "broken " + stem + ".jpg";
  EXPECT_NE(result.err.find(failureLine(broken, unreadableMessage(broken))), std::string::npos) << result.err;
  EXPECT_EQ(storedSize(dir / "out" / (stem + "-tessaline.jpeg")), std::make_pair(24, 16));
  EXPECT_EQ(namesIn(dir / "out").size(), 1u);

  const auto json = runTool({"batch", "in", "--out", "out-json", "--json", "--format", "webp"}, dir.path());
  EXPECT_EQ(json.status, 1);
  const auto report = nlohmann::json::parse(json.out);
  ASSERT_EQ(report.size(), 2u);
  EXPECT_TRUE(fs::exists(dir / "out-json" / (stem + "-tessaline.webp")));
}

INSTANTIATE_TEST_SUITE_P(Names, HardFileName,
                         ::testing::Values(HardName{"LineFeed", "new\nline"},
                                           HardName{"Latin1Bytes", "latin1-caf\xE9-\xFF\xFE"},
                                           HardName{"PercentObject", "percent %@ object"},
                                           HardName{"PrintfDirectives", "percent %n%s%d"},
                                           HardName{"PercentObjectAlone", "%@"}),
                         [](const auto& test) { return std::string(test.param.label); });

// JSON text is Unicode: a byte of a name that is not part of valid UTF-8
// shows as U+FFFD in the report, while the console and the file system keep
// the name's bytes as they are.
TEST(FileSystemFaults, NamesThatAreNotUtf8ShowTheReplacementCharacterOnlyInTheReport) {
  TempDir dir;
  writeImage(dir / "in/caf\xE9.png", 24, 16);
  const auto console = runTool({"batch", "in", "--out", "out"}, dir.path());
  EXPECT_EQ(console.status, 0) << console.err;
  EXPECT_TRUE(console.err.starts_with("[1/1] caf\xE9.png \xE2\x86\x92 caf\xE9-tessaline.jpeg")) << console.err;
  EXPECT_EQ(storedSize(dir / "out/caf\xE9-tessaline.jpeg"), std::make_pair(24, 16));

  const auto json = runTool({"batch", "in", "--out", "out-json", "--json"}, dir.path());
  EXPECT_EQ(json.status, 0) << json.err;
  const auto report = nlohmann::json::parse(json.out);
  ASSERT_EQ(report.size(), 1u);
  EXPECT_EQ(report[0]["input"], (dir / "in/caf\xEF\xBF\xBD.png").string());
  EXPECT_EQ(report[0]["output"], (dir / "out-json/caf\xEF\xBF\xBD-tessaline.jpeg").string());
  EXPECT_EQ(storedSize(dir / "out-json/caf\xE9-tessaline.jpeg"), std::make_pair(24, 16));
}

}  // namespace
}  // namespace tessaline
