/*
 * Provides scratch folders for tests, plus folder chains too deep to be addressed by one path.
 * TempDir ties its folder to its own lifetime and asks GoogleTest at destruction whether to keep
 * it. NestedFolders works through a descriptor of the current level, and holds the innermost one
 * open so that moveIn can still reach it.
 */
#include "support/temp_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <vector>

namespace tessaline::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tessaline-test-XXXXXX").string();
  // mkdtemp overwrites the X characters in place, so it needs a writable, null-terminated buffer.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = buffer.data();
}

TempDir::~TempDir() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // Outside a running test there is no test info, and the folder is removed.
  if (info != nullptr && info->result() != nullptr && info->result()->Failed()) {
    std::cerr << "kept test folder: " << path_ << '\n';
    return;
  }
  std::error_code ignored;
  // Folders made unreadable by a test must be opened up again to be removed.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // Each folder is opened up before the increment descends into it. Symlinks are skipped because
    // permissions follows them and would change a target that may lie outside this folder.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                   ignored);
    }
  }
  std::filesystem::remove_all(path_, ignored);
}

// The stream closes on return, so the content is written out before the caller uses the path.
std::filesystem::path TempDir::write(const std::string& name, const std::string& content) const {
  const auto target = path_ / name;
  std::filesystem::create_directories(target.parent_path());
  std::ofstream out(target, std::ios::binary);
  out << content;
  return target;
}

// A file that cannot be opened reads as an empty string.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// With top "/t", 3 levels and name "d", outermost_ is "/t/d" and path_ ends as "/t/d/d/d". With 0
// levels the innermost folder is top itself.
NestedFolders::NestedFolders(const std::filesystem::path& top, int levels, const std::string& name)
    : outermost_(top / name), path_(top) {
  int folder = ::open(top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  for (int level = 0; level < levels && folder >= 0; ++level) {
    ::mkdirat(folder, name.c_str(), 0755);
    // Only a single name is resolved per step, which keeps clear of PATH_MAX. The mkdirat result
    // is not needed: an existing folder is reused, and a missing one makes this open fail, ending
    // the loop with the throw below.
    const int inner = ::openat(folder, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ::close(folder);
    folder = inner;
    path_ /= name;
  }
  if (folder < 0) throw std::runtime_error("cannot make nested folders under " + top.string());
  innermost_ = folder;
}

NestedFolders::~NestedFolders() {
  ::close(innermost_);
  // rm walks by descriptor and so reaches any depth.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execlp("rm", "rm", "-rf", "--", outermost_.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  // Waiting means the removal has ended before the destructor returns, so a TempDir around top
  // does not clean up at the same time.
  if (pid > 0) ::waitpid(pid, &status, 0);
}

void NestedFolders::moveIn(const std::filesystem::path& from, const std::string& name) const {
  // The target is named relative to the descriptor because path_ may be too long for a system
  // call. A rename works only within one file system and replaces an existing file of that name.
  if (::renameat(AT_FDCWD, from.c_str(), innermost_, name.c_str()) != 0) {
    throw std::runtime_error("cannot move " + from.string() + " into the nested folders");
  }
}

}  // namespace tessaline::testing
