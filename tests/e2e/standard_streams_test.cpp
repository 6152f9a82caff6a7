// Standard output that can't be written in full (a full disk, a reader that
// went away, a closed descriptor, a file size limit) fails the run with the
// system's description; a closed or broken standard error changes nothing
// else. The tool is run with its streams set up by hand.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <regex>

#include "cli/options.h"
#include "support/images.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace tessaline {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::toolBinary;
using testing::ToolResult;
using testing::waitForExit;
using testing::writeTestImage;
namespace fs = std::filesystem;

// Where a standard stream of the tool goes.
enum class Stream {
  file,        // a file that the test reads afterwards
  full,        // /dev/full: every write fails with ENOSPC
  closed,      // no open descriptor at all
  brokenPipe,  // a pipe whose reading end is closed before the tool starts
};

// Runs the tool in `dir` with its streams as given. A `fileSizeLimit` above
// zero limits every file the tool writes, standard output included, to that
// many bytes (the write past it is cut short, then fails with EFBIG).
ToolResult runWithStreams(const std::vector<std::string>& arguments, const fs::path& dir, Stream out, Stream err,
                          rlim_t fileSizeLimit = 0) {
  TempDir capture;
  const fs::path outPath = capture / "stdout";
  const fs::path errPath = capture / "stderr";
  std::vector<std::string> args{toolBinary().string()};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int pipeEnds[2] = {-1, -1};
  if (::pipe(pipeEnds) != 0) throw std::runtime_error("pipe failed");
  ::close(pipeEnds[0]);
  const auto open = [&](Stream stream, const fs::path& path) {
    switch (stream) {
      case Stream::file:
        return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      case Stream::full:
        return ::open("/dev/full", O_WRONLY);
      case Stream::brokenPipe:
        return ::dup(pipeEnds[1]);
      case Stream::closed:
        return -1;
    }
    return -1;
  };
  const std::string cwd = dir.string();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    const int outFd = open(out, outPath);
    const int errFd = open(err, errPath);
    if (in < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(127);
    ::dup2(in, 0);
    if (outFd >= 0)
      ::dup2(outFd, 1);
    else
      ::close(1);
    if (errFd >= 0)
      ::dup2(errFd, 2);
    else
      ::close(2);
    for (int fd : {in, outFd, errFd, pipeEnds[1]}) {
      if (fd > 2) ::close(fd);
    }
    if (fileSizeLimit > 0) {
      const rlimit limit{fileSizeLimit, fileSizeLimit};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      ::signal(SIGXFSZ, SIG_IGN);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(pipeEnds[1]);
  ToolResult run;
  run.status = waitForExit(pid);
  if (out == Stream::file) run.out = readFile(outPath);
  if (err == Stream::file) run.err = readFile(errPath);
  return run;
}

class StandardOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    writeTestImage(dir / "a.png", 40, 30);
  }
  TempDir dir;
};

struct WriteFailure {
  std::vector<std::string> arguments;
  Stream out;
  std::string description;
};

TEST_F(StandardOutput, AnythingThatCouldNotBeWrittenFailsTheRunWithTheSystemsDescription) {
  const std::vector<WriteFailure> cases = {
      {{"--version"}, Stream::full, "No space left on device"},
      {{"--help"}, Stream::closed, "Bad file descriptor"},
      {{"--help"}, Stream::brokenPipe, "Broken pipe"},
      {{"compress", "a.png", "--out", "K", "--json"}, Stream::full, "No space left on device"},
      {{"compress", "a.png", "--out", "K", "--json", "--quiet"}, Stream::brokenPipe, "Broken pipe"},
      {{"compress", "a.png", "--out", "K", "--quiet", "--json"}, Stream::closed, "Bad file descriptor"},
      {{"compress", "a.png", "--out", "K"}, Stream::brokenPipe, "Broken pipe"},
      {{"compress", "a.png", "--out", "K"}, Stream::full, "No space left on device"},
  };
  for (const auto& c : cases) {
    const std::string line = ::testing::PrintToString(c.arguments);
    fs::remove_all(dir / "K");
    const ToolResult run = runWithStreams(c.arguments, dir.path(), c.out, Stream::file);
    EXPECT_EQ(run.status, 1) << line;
    EXPECT_TRUE(run.err.ends_with("Tessaline CLI error: " + c.description + "\n")) << line << "\n" << run.err;
    if (c.arguments.size() > 1) {
      // The run itself went as usual: its output is in place.
      EXPECT_TRUE(fs::exists(dir / "K/a-tessaline.jpeg")) << line;
    }
  }
}

TEST_F(StandardOutput, AShortWriteIsAFailureToo) {
  const ToolResult run = runWithStreams({"--help"}, dir.path(), Stream::file, Stream::file, 512);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, usageText().substr(0, 512));
  EXPECT_EQ(run.err, "Tessaline CLI error: File too large\n");
}

TEST_F(StandardOutput, NothingToWriteIsNoFailureAndARefusedCommandLineKeepsStatusTwo) {
  const ToolResult quiet =
      runWithStreams({"compress", "a.png", "--out", "K", "--quiet"}, dir.path(), Stream::closed, Stream::file);
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err, "");
  const ToolResult refused =
      runWithStreams({"compress", "--quality", "0", "a.png"}, dir.path(), Stream::full, Stream::file);
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.err, "--quality must be between 1 and 100.\n");
}

TEST_F(StandardOutput, AClosedOrBrokenStandardErrorChangesNothingElse) {
  dir.write("b.jpg", "not an image");
  for (const Stream err : {Stream::closed, Stream::brokenPipe}) {
    fs::remove_all(dir / "K");
    const ToolResult run = runWithStreams({"compress", "a.png", "b.jpg", "--out", "K"}, dir.path(), Stream::file, err);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(std::regex_match(run.out, std::regex("Done: 1 succeeded, 1 failed; [^\n]+ saved\\.\n"))) << run.out;
    EXPECT_TRUE(fs::exists(dir / "K/a-tessaline.jpeg"));
    // Nothing else landed in the output folder: no line meant for standard
    // error went into a file the tool opened.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "K"), fs::directory_iterator()), 1);
  }
}

}  // namespace
}  // namespace tessaline
