#include "platform/os/file_write.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <random>
#include <string>

#include "platform/os/errno_text.h"
#include "platform/os/file_descriptor.h"

namespace tessaline::platform {
namespace {

// The temporary file being written, for the signal handler to remove.
char pendingTemporary[PATH_MAX + 1];
volatile sig_atomic_t hasPendingTemporary = 0;

void removePendingAndReraise(int signalNumber) {
  if (hasPendingTemporary) ::unlink(pendingTemporary);
  ::signal(signalNumber, SIG_DFL);
  ::raise(signalNumber);
}

void setPending(const std::string& path) {
  if (path.size() > PATH_MAX) return;
  hasPendingTemporary = 0;
  std::memcpy(pendingTemporary, path.c_str(), path.size() + 1);
  hasPendingTemporary = 1;
}

void clearPending() { hasPendingTemporary = 0; }

mode_t newFileMode() {
  static const mode_t mode = [] {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
  }();
  return mode;
}

// Removes the temporary file unless it was moved into place.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::string path) : path_(std::move(path)) { setPending(path_); }
  ~TemporaryFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
    clearPending();
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  const std::string& path() const { return path_; }
  void release() {
    path_.clear();
    clearPending();
  }

 private:
  std::string path_;
};

// Holds back SIGINT, SIGTERM and SIGHUP while alive, so that a temporary
// file is never created without being known to the handler.
class InterruptionsHeld {
 public:
  InterruptionsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&held, signalNumber);
    ::sigprocmask(SIG_BLOCK, &held, &previous_);
  }
  ~InterruptionsHeld() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  InterruptionsHeld(const InterruptionsHeld&) = delete;
  InterruptionsHeld& operator=(const InterruptionsHeld&) = delete;

 private:
  sigset_t previous_;
};

[[noreturn]] void throwErrno(int error) { throw WriteError(describeErrno(error) + "."); }

std::string temporaryName() {
  static std::mt19937_64 generator{std::random_device{}()};
  static const char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string name = ".tessaline-";
  for (int i = 0; i < 12; ++i) name += digits[generator() % (sizeof digits - 1)];
  return name + ".tmp";
}

// Moves `from` to `to` unless something is at `to`; false when it is taken.
bool moveWithoutReplacing(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  if (errno != EINVAL && errno != ENOSYS) throwErrno(errno);
  // File systems without RENAME_NOREPLACE: a hard link fails on a taken name.
  if (::link(from.c_str(), to.c_str()) != 0) {
    if (errno == EEXIST) return false;
    throwErrno(errno);
  }
  ::unlink(from.c_str());
  return true;
}

}  // namespace

void installInterruptionCleanup() {
  struct sigaction action {};
  action.sa_handler = removePendingAndReraise;
  sigemptyset(&action.sa_mask);
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signalNumber, &action, nullptr);
}

bool writeFileAtomically(const std::filesystem::path& destination, std::span<const std::uint8_t> bytes,
                         WriteMode mode) {
  const std::string folder = destination.parent_path().string();
  std::optional<InterruptionsHeld> held(std::in_place);
  int fd = -1;
  std::string temporaryPath;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temporaryPath = (folder.empty() ? std::string(".") : folder) + "/" + temporaryName();
    fd = ::open(temporaryPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) throwErrno(errno);
  }
  if (fd < 0) throwErrno(EEXIST);
  FileDescriptor file(fd);
  TemporaryFile temporary(temporaryPath);
  held.reset();  // from here on the handler knows the file

  const std::uint8_t* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t written = ::write(file.get(), data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      throwErrno(errno);
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  if (::fchmod(file.get(), newFileMode()) != 0) throwErrno(errno);
  if (::fdatasync(file.get()) != 0) throwErrno(errno);
  if (file.close() != 0) throwErrno(errno);

  if (mode == WriteMode::createNew) {
    if (!moveWithoutReplacing(temporary.path(), destination.string())) return false;
  } else if (::rename(temporary.path().c_str(), destination.c_str()) != 0) {
    throwErrno(errno);
  }
  temporary.release();
  return true;
}

}  // namespace tessaline::platform
