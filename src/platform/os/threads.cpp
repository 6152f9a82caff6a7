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

}  // namespace tessaline::platform
