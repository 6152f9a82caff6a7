#pragma once

// Helpers for the fault tests: running a command with its output captured,
// running the tool in a private mount namespace or without the capabilities
// that let root read and write anything, and the tool's per-file messages.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace tessaline::testing {

// The tool's per-file failure line for `name` and `message`.
inline std::string failureLine(const std::string& name, const std::string& message) {
  return "Failed: " + name + " \xE2\x80\x94 " + message + "\n";
}

inline std::string unreadableMessage(const std::string& name) {
  return "Tessaline couldn't read " + name + ". It may be damaged or use an unsupported format.";
}

// Whether this process may make a private mount namespace and mount a tmpfs
// in it (root, or a container that allows it).
inline bool mountNamespacesWork() {
  static const bool works = [] {
    TempDir probe;
    const auto result = runCommand({"unshare", "-m", "--propagation", "private", "sh", "-c",
                                    "mount -t tmpfs -o size=64k tmpfs \"$1\"", "probe", probe.path().string()},
                                   probe.path());
    return result.status == 0;
  }();
  return works;
}

// Runs `script` with sh in a private mount namespace, so that whatever it
// mounts is gone when it ends; "$@" are `arguments`.
inline ToolResult runInMountNamespace(const std::string& script, const std::vector<std::string>& arguments,
                                      const std::filesystem::path& workingDirectory) {
  std::vector<std::string> command{"unshare", "-m", "--propagation", "private", "sh", "-c", script, "fault"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return runCommand(command, workingDirectory);
}

// The command prefix that runs a program without the capabilities that let
// root ignore file permissions; empty when not running as root. Nothing
// (std::nullopt-like false) when root cannot drop them here.
inline bool permissionsBindUs(std::vector<std::string>& prefix) {
  prefix.clear();
  if (::geteuid() != 0) return true;
  prefix = {"setpriv", "--bounding-set=-dac_override,-dac_read_search,-fowner"};
  TempDir probe;
  const auto locked = probe.write("locked", "x");
  std::filesystem::permissions(locked, std::filesystem::perms::none);
  std::vector<std::string> command = prefix;
  command.insert(command.end(), {"cat", locked.string()});
  return runCommand(command, probe.path()).status != 0;
}

// `prefix` (see permissionsBindUs) and then `command`.
inline std::vector<std::string> prefixed(std::vector<std::string> prefix, const std::vector<std::string>& command) {
  prefix.insert(prefix.end(), command.begin(), command.end());
  return prefix;
}

// Asks `done` every few milliseconds until it says yes or `limit` has passed;
// whether it said yes.
template <typename Done>
bool waitUntil(Done done, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The names of the temporary files that an interrupted or failed write could
// leave in `folder`.
inline std::vector<std::string> temporaryFiles(const std::filesystem::path& folder) {
  std::vector<std::string> found;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".tessaline-")) found.push_back(name);
  }
  return found;
}

// Holds an exclusive flock(2) on `path` while alive, as a writing run does on
// its temporary file.
class FileLock {
 public:
  explicit FileLock(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0) throw std::runtime_error("cannot lock " + path.string());
  }
  ~FileLock() { ::close(fd_); }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_;
};

}  // namespace tessaline::testing
