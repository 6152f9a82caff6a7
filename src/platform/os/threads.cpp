#include "platform/os/threads.h"

#include <malloc.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>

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
  return std::thread(std::move(work));
}

void limitHeapArenas(int arenas) { ::mallopt(M_ARENA_MAX, std::max(arenas, 1)); }

void limitThreadStacks(std::int64_t bytes) {
  pthread_attr_t attributes;
  if (::pthread_getattr_default_np(&attributes) != 0) return;
  std::size_t size = 0;
  if (::pthread_attr_getstacksize(&attributes, &size) == 0 && size > static_cast<std::size_t>(bytes) &&
      ::pthread_attr_setstacksize(&attributes, static_cast<std::size_t>(bytes)) == 0) {
    ::pthread_setattr_default_np(&attributes);
  }
  ::pthread_attr_destroy(&attributes);
}

}  // namespace tessaline::platform
