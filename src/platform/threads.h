#pragma once

#include <functional>
#include <thread>

namespace tessaline::platform {

// Starts a thread that runs `work` with SIGINT, SIGTERM and SIGHUP blocked,
// as are the threads that the imaging libraries start from it. Those signals
// then always reach the main thread, the one thread that writes outputs, so
// the handler of installInterruptionCleanup sees every temporary file and
// holding them back around its creation works.
std::thread startWorkerThread(std::function<void()> work);

}  // namespace tessaline::platform
