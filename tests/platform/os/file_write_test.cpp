/*
 * Checks writeFileAtomically on real folders, each test in a TempDir of its own. A false result
 * means that createNew found the name taken, while a write that can't be done throws WriteError.
 * Counting the folder's entries after the writes is what reveals a temporary file left behind.
 */
#include "platform/os/file_write.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace tessaline::platform {
namespace {

using testing::readFile;
using testing::TempDir;
namespace fs = std::filesystem;

const std::vector<std::uint8_t> payload = {'n', 'e', 'w'};

std::size_t entriesIn(const fs::path& folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(WriteFileAtomically, CreatesWithOrdinaryPermissionsAndLeavesNoTemporaryFile) {
  TempDir dir;
  // The umask belongs to the whole process, so it is fixed to make 0644 the expected mode and put
  // back before the first ASSERT could return early.
  const mode_t previous = ::umask(022);
  EXPECT_TRUE(writeFileAtomically(dir / "out.jpeg", payload, WriteMode::createNew));
  ::umask(previous);
  EXPECT_EQ(readFile(dir / "out.jpeg"), "new");
  struct stat info {};
  ASSERT_EQ(::stat((dir / "out.jpeg").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  EXPECT_EQ(entriesIn(dir.path()), 1u);
}

TEST(WriteFileAtomically, CreateNewNeverReplacesAFileThatAppeared) {
  TempDir dir;
  dir.write("out.jpeg", "old");
  EXPECT_FALSE(writeFileAtomically(dir / "out.jpeg", payload, WriteMode::createNew));
  EXPECT_EQ(readFile(dir / "out.jpeg"), "old");
  EXPECT_EQ(entriesIn(dir.path()), 1u);
}

TEST(WriteFileAtomically, ReplaceSwapsTheWholeFile) {
  TempDir dir;
  // Longer than the payload, so bytes written over the old file without truncation would leave a
  // visible tail.
  dir.write("out.jpeg", "old and longer");
  EXPECT_TRUE(writeFileAtomically(dir / "out.jpeg", payload, WriteMode::replace));
  EXPECT_EQ(readFile(dir / "out.jpeg"), "new");
  EXPECT_EQ(entriesIn(dir.path()), 1u);
}

TEST(WriteFileAtomically, FailureIsReportedAndLeavesNothing) {
  TempDir dir;
  EXPECT_THROW(writeFileAtomically(dir / "missing/out.jpeg", payload, WriteMode::createNew), WriteError);
  // A file can't be renamed over a directory. This directory is also the one entry counted at the
  // end.
  fs::create_directory(dir / "taken.jpeg");
  EXPECT_THROW(writeFileAtomically(dir / "taken.jpeg", payload, WriteMode::replace), WriteError);
  EXPECT_EQ(entriesIn(dir.path()), 1u);
}

// More writers at once than the signal handler has slots for: each waits
// its turn, every file arrives whole and no temporary file is left.
TEST(WriteFileAtomically, ManyThreadsWriteAtOnce) {
  TempDir dir;
  std::vector<std::thread> writers;
  for (int thread = 0; thread < 40; ++thread) {
    writers.emplace_back([&dir, thread] {
      for (int file = 0; file < 2; ++file) {
        const std::string name = std::to_string(thread) + "-" + std::to_string(file);
        // Each file holds its own name, so bytes that went to the wrong file would show.
        const std::vector<std::uint8_t> bytes(name.begin(), name.end());
        EXPECT_TRUE(writeFileAtomically(dir / name, bytes, WriteMode::createNew));
      }
    });
  }
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(entriesIn(dir.path()), 80u);
  EXPECT_EQ(readFile(dir / "17-1"), "17-1");
}

}  // namespace
}  // namespace tessaline::platform
