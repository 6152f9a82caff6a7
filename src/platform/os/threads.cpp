/*
 * Starts threads and bounds what they cost in heap arenas, stacks and task places. The thread
 * count comes from the task limit where one can be read, and otherwise from a trial that really
 * starts threads and joins them. The limits on arenas and stacks are process-wide settings.
 */
#include "platform/os/threads.h"

#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "platform/os/cpus.h"

namespace tessaline::platform {

std::thread startWorkerThread(std::function<void()> work) {
  sigset_t blocked;
  sigemptyset(&blocked);
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&blocked, signalNumber);
  sigset_t previous;
  ::pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  // A new thread starts with the mask of the thread that made it.
  struct Restore {
    sigset_t mask;
    ~Restore() { ::pthread_sigmask(SIG_SETMASK, &mask, nullptr); }
  } restore{previous};
  // The thread is created before `restore` is destroyed, so it inherits the blocked mask. The
  // destructor also puts the caller's mask back if the constructor throws.
  return std::thread(std::move(work));
}

void limitHeapArenas(int arenas) { ::mallopt(M_ARENA_MAX, std::max(arenas, 1)); }

void limitThreadStacks(std::int64_t bytes) {
  pthread_attr_t attributes;
  if (::pthread_getattr_default_np(&attributes) != 0) return;
  std::size_t size = 0;
  // Only ever lowers the default. A size that pthreads rejects, such as one below its minimum,
  // leaves the default as it was.
  if (::pthread_attr_getstacksize(&attributes, &size) == 0 && size > static_cast<std::size_t>(bytes) &&
      ::pthread_attr_setstacksize(&attributes, static_cast<std::size_t>(bytes)) == 0) {
    ::pthread_setattr_default_np(&attributes);
  }
  ::pthread_attr_destroy(&attributes);
}

int startableThreads(int wanted) {
  std::mutex mutex;
  std::condition_variable released;
  bool release = false;
  std::vector<std::thread> parked;
  std::vector<pid_t> tasks(static_cast<std::size_t>(std::max(wanted, 0)), 0);
  // Reserved up front so that growing the vector can't throw while threads are parked: destroying
  // a joinable thread ends the process.
  parked.reserve(tasks.size());
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    try {
      parked.emplace_back([&, i] {
        std::unique_lock lock(mutex);
        // Stored even by a thread that gets the lock only after the release, which then doesn't
        // wait; the join makes it readable below.
        tasks[i] = ::gettid();
        released.wait(lock, [&] { return release; });
      });
    } catch (const std::system_error&) {
      break;
    }
  }
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  released.notify_all();
  for (std::thread& thread : parked) thread.join();
  // A joined thread still counts against the task limits until the kernel
  // has reaped it, a moment later; its entry under /proc/self/task goes
  // after that. Whoever starts threads next must find these places free.
  for (std::size_t i = 0; i < parked.size(); ++i) {
    const std::string entry = "/proc/self/task/" + std::to_string(tasks[i]);
    // At most 10000 sleeps of 20 microseconds, so at least 0.2 s for each thread before giving up.
    for (int wait = 0; tasks[i] > 0 && wait < 10000 && ::access(entry.c_str(), F_OK) == 0; ++wait) {
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
  }
  return static_cast<int>(parked.size());
}

int availableThreads(int wanted) {
  for (int attempt = 0;; ++attempt) {
    const auto room = taskRoom();
    if (!room) return startableThreads(wanted);
    // Attempt 100 comes after 100 sleeps of 2 ms; whatever room there is then is the answer.
    if (*room >= wanted || attempt == 100) return static_cast<int>(std::clamp<std::int64_t>(*room, 0, wanted));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void releaseFreeHeap() { ::malloc_trim(0); }

}  // namespace tessaline::platform
