// ImageMagick, which reads BMP files, keeps the pixels of an image over its
// memory limit in a file of the temporary folder. That file goes in the
// run's own scratch folder, which the run removes when it exits and when a
// signal ends it; the scratch folders that runs killed outright left behind
// are removed by the next run, and only those whose owner is gone.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "robustness/fault_support.h"
#include "support/images.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace tessaline {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// Every path under `folder`, folders included.
std::vector<fs::path> everythingUnder(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code ignored;
  for (fs::recursive_directory_iterator it(folder, ignored), end; it != end; it.increment(ignored)) {
    found.push_back(it->path());
  }
  return found;
}

// ImageMagick's memory limit lowered so that a small BMP goes to its disk
// cache; the system's temporary folder is one of the test's own.
std::vector<std::string> magickOnDisk(const TempDir& dir) {
  return {"TMPDIR=" + (dir / "tmp").string(), "MAGICK_MEMORY_LIMIT=1MiB", "MAGICK_MAP_LIMIT=1MiB"};
}

TEST(ScratchFolder, ImageMagicksCacheGoesWithTheRun) {
  TempDir dir;
  fs::create_directories(dir / "tmp");
  testing::writeTestImage(dir / "in.bmp", 1500, 1000);
  const auto result = testing::runTool({"compress", "in.bmp", "--out", "out"}, dir.path(), magickOnDisk(dir));
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(testing::storedSize(dir / "out/in-tessaline.jpeg"), std::make_pair(1500, 1000));
  EXPECT_EQ(everythingUnder(dir / "tmp"), std::vector<fs::path>{});
}

// SIGTERM the moment ImageMagick's cache file exists: the run ends by the
// signal and leaves nothing in the temporary folder.
TEST(ScratchFolder, ASignalDuringTheDecodeLeavesNothing) {
  TempDir dir;
  fs::create_directories(dir / "tmp");
  testing::writeTestImage(dir / "in.bmp", 4000, 3000);
  std::vector<std::string> environment = magickOnDisk(dir);
  environment.push_back("ASAN_OPTIONS=detect_leaks=0");  // a run ended by a signal never gets to it
  const pid_t tool = testing::startCommand({testing::toolBinary().string(), "compress", "in.bmp", "--out", "out"},
                                           dir.path(), dir / "stdout", dir / "stderr", environment);
  bool seen = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!seen && std::chrono::steady_clock::now() < deadline && ::kill(tool, 0) == 0) {
    for (const fs::path& path : everythingUnder(dir / "tmp")) {
      if (path.filename().string().rfind("magick-", 0) == 0) seen = true;
    }
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ::kill(tool, SIGTERM);
  const int status = testing::waitForExit(tool);
  ASSERT_TRUE(seen) << "ImageMagick's cache file never appeared; status " << status << "\n"
                    << testing::readFile(dir / "stderr");
  EXPECT_EQ(status, 128 + SIGTERM);
  EXPECT_EQ(everythingUnder(dir / "tmp"), std::vector<fs::path>{});
}

pid_t endedProcess() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  testing::waitForExit(pid);
  return pid;
}

TEST(ScratchFolder, TheNextRunRemovesThoseWhoseOwnerIsGoneAndOnlyThose) {
  TempDir dir;
  testing::writeTestImage(dir / "in.png", 32, 24);
  const std::string dead = std::to_string(endedProcess());
  const std::string alive = std::to_string(::getpid());
  const auto abandoned = dir.write("tmp/tessaline-scratch-" + dead + "-abcdef/magick-left", "left by SIGKILL");
  const auto running = dir.write("tmp/tessaline-scratch-" + alive + "-abcdef/magick-used", "a live run's");
  const auto locked = dir.write("tmp/tessaline-scratch-" + dead + "-ghijkl/magick-used", "another pid namespace");
  const auto notOurs = dir.write("tmp/tessaline-" + dead + "-abcdef/file", "not a scratch folder");
  const testing::FileLock lock(locked.parent_path());

  const auto result =
      testing::runTool({"compress", "in.png", "--out", "out"}, dir.path(), {"TMPDIR=" + (dir / "tmp").string()});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_FALSE(fs::exists(abandoned.parent_path()));
  for (const auto& kept : {running, locked, notOurs}) EXPECT_TRUE(fs::exists(kept)) << kept;
  // Nothing of the run's own.
  EXPECT_EQ(everythingUnder(dir / "tmp").size(), 6u);
}

}  // namespace
}  // namespace tessaline
