#include "platform/threads.h"

#include <pthread.h>
#include <signal.h>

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

}  // namespace tessaline::platform
