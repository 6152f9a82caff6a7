#pragma once

#include <cstdint>
#include <functional>
#include <thread>

namespace tessaline::platform {

// Starts a thread that runs `work` with SIGINT, SIGTERM and SIGHUP blocked,
// as are the threads that the imaging libraries start from it. Those signals
// then always reach the main thread, the one thread that writes outputs, so
// the handler of installInterruptionCleanup sees every temporary file and
// holding them back around its creation works.
std::thread startWorkerThread(std::function<void()> work);

// Lets the C heap keep at most `arenas` arenas (one per worker). By default
// glibc opens up to eight per CPU as threads contend, and each keeps the
// freed buffers of the images it saw: over 500 photos at --max 1600 on two
// CPUs the resident size crept from 300 to 370 MB. With one arena per worker
// it stays at 310 MB, and the run is 13 % faster (fewer pages faulted in
// anew, less system time). Call before the workers start.
void limitHeapArenas(int arenas);

// Gives every thread started from now on, the libraries' own included, a
// stack of at most `bytes`. A thread reserves its whole stack in address
// space (and in RLIMIT_DATA) when it starts, at the size of the stack limit:
// after `ulimit -s 131072` each of a run's dozen threads would take 128 MB.
void limitThreadStacks(std::int64_t bytes);

}  // namespace tessaline::platform
