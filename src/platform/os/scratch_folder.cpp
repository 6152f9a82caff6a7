#include "platform/os/scratch_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/file_descriptor.h"

namespace tessaline::platform {
namespace {

constexpr std::string_view folderPrefix = "tessaline-scratch-";

// The folder, for the signal handler: its path and a descriptor that holds a
// lock on it (flock), which tells other runs that its owner is alive, also
// across process namespaces.
char scratchPath[PATH_MAX];
std::atomic<int> scratchDescriptor{-1};

struct DirectoryEntry {  // what getdents64 returns
  std::uint64_t inode;
  std::int64_t offset;
  unsigned short length;
  unsigned char type;
  char name[1];
};

// Removes every file in the folder open at `folder` (only files: a library
// puts nothing else there). Async-signal-safe: no allocation, no stdio.
void emptyFolder(int folder) {
  alignas(8) char buffer[4096];
  for (;;) {
    if (::lseek(folder, 0, SEEK_SET) != 0) return;
    const long got = ::syscall(SYS_getdents64, folder, buffer, sizeof buffer);
    if (got <= 0) return;
    bool removed = false;
    for (long offset = 0; offset < got;) {
      const auto* entry = reinterpret_cast<const DirectoryEntry*>(buffer + offset);
      offset += entry->length;
      if (std::strcmp(entry->name, ".") == 0 || std::strcmp(entry->name, "..") == 0) continue;
      if (::unlinkat(folder, entry->name, 0) == 0) removed = true;
    }
    if (!removed) return;
  }
}

void removeAtExit() { removeScratchFolder(); }

std::string temporaryRoot() {
  const char* root = std::getenv("TMPDIR");
  return root && root[0] == '/' ? root : "/tmp";
}

// The process id in "tessaline-scratch-<pid>-<random>", or 0.
pid_t ownerOf(std::string_view name) {
  if (name.substr(0, folderPrefix.size()) != folderPrefix) return 0;
  name.remove_prefix(folderPrefix.size());
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (error != std::errc() || end == name.data() || end == name.data() + name.size() || *end != '-') return 0;
  return pid;
}

struct DirectoryCloser {
  void operator()(DIR* directory) const { ::closedir(directory); }
};

// Removes the scratch folders whose process is gone and whose lock nobody
// holds; anything it can't judge is left alone.
void removeAbandonedFolders(const std::string& root) {
  const std::unique_ptr<DIR, DirectoryCloser> directory(::opendir(root.c_str()));
  if (!directory) return;
  const int rootDescriptor = ::dirfd(directory.get());
  std::vector<std::string> candidates;
  while (const dirent* entry = ::readdir(directory.get())) {
    const pid_t owner = ownerOf(entry->d_name);
    if (owner != 0 && owner != ::getpid() && ::kill(owner, 0) != 0 && errno == ESRCH) {
      candidates.emplace_back(entry->d_name);
    }
  }
  for (const std::string& name : candidates) {
    const FileDescriptor folder(
        ::openat(rootDescriptor, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!folder || ::fstat(folder.get(), &info) != 0 || info.st_uid != ::geteuid()) continue;
    if (::flock(folder.get(), LOCK_EX | LOCK_NB) != 0) continue;
    emptyFolder(folder.get());
    ::unlinkat(rootDescriptor, name.c_str(), AT_REMOVEDIR);
  }
}

std::optional<std::filesystem::path> makeFolder() {
  const std::string root = temporaryRoot();
  removeAbandonedFolders(root);
  std::string path = root + "/" + std::string(folderPrefix) + std::to_string(::getpid()) + "-XXXXXX";
  if (path.size() >= sizeof scratchPath || !::mkdtemp(path.data())) return std::nullopt;
  FileDescriptor folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder || ::flock(folder.get(), LOCK_EX | LOCK_NB) != 0) {
    ::rmdir(path.c_str());
    return std::nullopt;
  }
  std::memcpy(scratchPath, path.c_str(), path.size() + 1);
  scratchDescriptor.store(folder.release());
  std::atexit(removeAtExit);
  return std::filesystem::path(path);
}

}  // namespace

std::optional<std::filesystem::path> scratchFolder() {
  static std::once_flag once;
  static std::optional<std::filesystem::path> folder;
  std::call_once(once, [] { folder = makeFolder(); });
  return folder;
}

void removeScratchFolder() noexcept {
  const int folder = scratchDescriptor.exchange(-1);
  if (folder < 0) return;
  emptyFolder(folder);
  ::rmdir(scratchPath);
  ::close(folder);
}

}  // namespace tessaline::platform
