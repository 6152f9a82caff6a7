#include "platform/os/file_write.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/errno_text.h"
#include "platform/os/file_descriptor.h"
#include "platform/os/scratch_folder.h"

namespace tessaline::platform {
namespace {

// The temporary files being written, for the signal handler to remove. A
// writer claims a slot (free -> creating), creates the file, and publishes
// it (creating -> created); the handler first says that the process is
// ending, then waits out every slot that is being created and removes every
// created one. A writer that claims a slot after the process began to end
// creates nothing. The writer's own thread holds the signals back while its
// slot is `creating`, so the handler never waits for its own thread.
enum SlotState : int { slotFree, slotCreating, slotCreated };

struct PendingTemporary {
  std::atomic<int> state{slotFree};
  char path[PATH_MAX];
};

constexpr std::size_t slotCount = 32;
PendingTemporary pendingTemporaries[slotCount];
std::atomic<bool> processEnding{false};

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the signal handler needs lock-free atomics");

// Every signal whose default action ends the process, except those the
// kernel sends for a fault of the thread itself (SIGSEGV, SIGBUS, SIGFPE,
// SIGILL, SIGTRAP, SIGSYS, and SIGABRT), which are a crash, not a request to
// stop; and SIGXFSZ, which is ignored instead.
std::vector<int> endingSignals() {
  std::vector<int> signals{SIGHUP,  SIGINT,    SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2,  SIGALRM,
                           SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSTKFLT};
  for (int realTime = SIGRTMIN; realTime <= SIGRTMAX; ++realTime) signals.push_back(realTime);
  return signals;
}

// The signals whose handler is ours, filled once before any thread starts.
sigset_t handledSignals;

void removePendingAndReraise(int signalNumber) {
  const int savedErrno = errno;
  processEnding.store(true);
  for (PendingTemporary& pending : pendingTemporaries) {
    int state = pending.state.load();
    while (state == slotCreating) {
      sched_yield();
      state = pending.state.load();
    }
    if (state == slotCreated) ::unlink(pending.path);
  }
  removeScratchFolder();
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  ::sigaction(signalNumber, &byDefault, nullptr);
  // Blocked while this handler runs: delivered, now with its default action,
  // the moment it returns.
  ::raise(signalNumber);
  errno = savedErrno;
}

// Holds back the handled signals in this thread while alive.
class SignalsHeld {
 public:
  SignalsHeld() { ::pthread_sigmask(SIG_BLOCK, &handledSignals, &previous_); }
  ~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

[[noreturn]] void throwErrno(int error) { throw WriteError(describeErrno(error) + "."); }

constexpr std::string_view temporaryPrefix = ".tessaline-";
constexpr std::string_view temporarySuffix = ".tmp";

std::string temporaryName() {
  static std::mutex lock;
  static std::mt19937_64 generator{std::random_device{}()};
  static const char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string name(temporaryPrefix);
  name += std::to_string(::getpid()) + "-";
  const std::lock_guard<std::mutex> held(lock);
  for (int i = 0; i < 12; ++i) name += digits[generator() % (sizeof digits - 1)];
  return name + std::string(temporarySuffix);
}

// A temporary file created exclusively and locked, known to the signal
// handler from the moment it exists; removed when this goes unless it was
// moved into place.
class TemporaryFile {
 public:
  // Nothing is created (file() is closed) when the name is taken.
  explicit TemporaryFile(std::string path) : path_(std::move(path)) {
    if (path_.size() >= PATH_MAX) throwErrno(ENAMETOOLONG);
    const SignalsHeld held;
    slot_ = claimSlot();
    if (processEnding.load()) {
      // The handler is at work on another thread; the process is about to end.
      slot_->state.store(slotFree);
      throwErrno(EINTR);
    }
    std::memcpy(slot_->path, path_.c_str(), path_.size() + 1);
    file_ = FileDescriptor(::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    const int openError = errno;
    if (!file_) {
      slot_->state.store(slotFree);
      slot_ = nullptr;
      if (openError == EEXIST) return;
      throwErrno(openError);
    }
    // Another run removes the file only when it is unlocked and its owner,
    // this process, is gone; so the moment before the lock is taken is safe.
    ::flock(file_.get(), LOCK_EX | LOCK_NB);
    slot_->state.store(slotCreated);
  }
  ~TemporaryFile() {
    if (!slot_) return;
    ::unlink(path_.c_str());
    slot_->state.store(slotFree);
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  FileDescriptor& file() { return file_; }
  const std::string& path() const { return path_; }
  // The file now has its final name.
  void release() {
    slot_->state.store(slotFree);
    slot_ = nullptr;
  }

 private:
  static PendingTemporary* claimSlot() {
    for (;;) {
      for (PendingTemporary& pending : pendingTemporaries) {
        int expected = slotFree;
        if (pending.state.compare_exchange_strong(expected, slotCreating)) return &pending;
      }
      sched_yield();  // as many writes as slots at once
    }
  }

  std::string path_;
  PendingTemporary* slot_ = nullptr;
  FileDescriptor file_;
};

mode_t newFileMode() {
  static const mode_t mode = [] {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
  }();
  return mode;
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

// The process id in a temporary file's name, or 0 when the name is not one
// of ours.
pid_t ownerOf(std::string_view name) {
  if (!name.starts_with(temporaryPrefix) || !name.ends_with(temporarySuffix)) return 0;
  name.remove_prefix(temporaryPrefix.size());
  name.remove_suffix(temporarySuffix.size());
  const auto dash = name.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == name.size()) return 0;
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + dash, pid);
  if (error != std::errc() || end != name.data() + dash || pid <= 0) return 0;
  return pid;
}

bool processIsAlive(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

}  // namespace

void installInterruptionCleanup() {
  sigemptyset(&handledSignals);
  const std::vector<int> signals = endingSignals();
  for (int signalNumber : signals) sigaddset(&handledSignals, signalNumber);
  struct sigaction action {};
  action.sa_handler = removePendingAndReraise;
  action.sa_mask = handledSignals;  // one handler at a time per thread
  for (int signalNumber : signals) {
    struct sigaction current {};
    if (::sigaction(signalNumber, nullptr, &current) != 0) continue;
    if (current.sa_handler == SIG_DFL && !(current.sa_flags & SA_SIGINFO)) {
      ::sigaction(signalNumber, &action, nullptr);
    } else {
      sigdelset(&handledSignals, signalNumber);
    }
  }
  struct sigaction fileSizeLimit {};
  if (::sigaction(SIGXFSZ, nullptr, &fileSizeLimit) == 0 && fileSizeLimit.sa_handler == SIG_DFL &&
      !(fileSizeLimit.sa_flags & SA_SIGINFO)) {
    fileSizeLimit.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &fileSizeLimit, nullptr);
  }
}

bool writeFileAtomically(const std::filesystem::path& destination, std::span<const std::uint8_t> bytes,
                         WriteMode mode) {
  const std::string folder = destination.parent_path().string();
  std::unique_ptr<TemporaryFile> temporary;
  for (int attempt = 0; attempt < 100 && !temporary; ++attempt) {
    temporary = std::make_unique<TemporaryFile>((folder.empty() ? std::string(".") : folder) + "/" + temporaryName());
    if (!temporary->file()) temporary.reset();
  }
  if (!temporary) throwErrno(EEXIST);
  FileDescriptor& file = temporary->file();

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
    if (!moveWithoutReplacing(temporary->path(), destination.string())) return false;
  } else if (::rename(temporary->path().c_str(), destination.c_str()) != 0) {
    throwErrno(errno);
  }
  temporary->release();
  return true;
}

void removeAbandonedTemporaries(const std::filesystem::path& folder) {
  const DirectoryPtr directory(::opendir(folder.c_str()));
  if (!directory) return;
  const int folderDescriptor = ::dirfd(directory.get());
  std::vector<std::string> candidates;
  while (const dirent* entry = ::readdir(directory.get())) {
    const pid_t owner = ownerOf(entry->d_name);
    if (owner != 0 && owner != ::getpid() && !processIsAlive(owner)) candidates.emplace_back(entry->d_name);
  }
  for (const std::string& name : candidates) {
    const FileDescriptor file(
        ::openat(folderDescriptor, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat opened {};
    if (!file || ::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) continue;
    // A writer in another process namespace holds its lock.
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) continue;
    struct stat named {};
    if (::fstatat(folderDescriptor, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != opened.st_dev ||
        named.st_ino != opened.st_ino) {
      continue;
    }
    ::unlinkat(folderDescriptor, name.c_str(), 0);
  }
}

}  // namespace tessaline::platform
