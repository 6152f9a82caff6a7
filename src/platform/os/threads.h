#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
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

// How many of `wanted` threads this process can start right now (a task
// limit such as a pids cgroup or RLIMIT_NPROC, or no memory for their
// stacks): starts them, all parked at once, then lets them end. A library
// that must have all its threads or none (x265 waits for ever on a thread
// that never started) asks for no more than this.
int startableThreads(int wanted);

// How many of `wanted` threads this process may start now: under a task
// limit it can read (taskRoom), the room it leaves, waited for up to a
// fifth of a second while threads that ended are still counted (the kernel
// lets go of an ended thread's place a moment after it can be joined);
// otherwise what startableThreads finds.
int availableThreads(int wanted);

// Thrown where a library could not start even one of the threads its work
// needs: the file fails for want of system resources, not for its content.
class ThreadsRefused : public std::runtime_error {
 public:
  ThreadsRefused() : std::runtime_error("threads refused") {}
};

// Hands the C heap's free memory back to the system (every arena). Freed
// memory otherwise stays with the arena of the thread that freed it, ready
// for that thread's next file; under a memory limit the arenas of several
// workers together would hold each one's largest file at once.
void releaseFreeHeap();

}  // namespace tessaline::platform
