#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>

#include "batch/file_pipeline.h"

namespace tessaline {

// How many files a run keeps in flight.
struct InFlightLimits {
  // Threads that decode, render and encode. With one, everything happens on
  // the calling thread, one file after the other.
  int workers = 1;
  // Files taken up ahead of the one the caller waits for, at most; bounds
  // the encoded files held for placing.
  std::size_t lookahead = 1;
  // The memory of the files in flight, at most, in the units of
  // `footprintOf`. A file larger than this waits until nothing else is in
  // flight and then runs alone.
  std::int64_t budget = 0;
  // Told how many workers are still busy each time one finds no file left to
  // take, and how many started when fewer could than asked; may be empty.
  // Called under the scheduler's lock, so never twice at once.
  std::function<void(int)> workersLeft;
  // Starts one worker thread; platform::startWorkerThread when empty. A
  // worker that cannot start (std::system_error) leaves the files to the
  // others, or to the calling thread when none started.
  std::function<std::thread(std::function<void()>)> startThread;
};

// Encodes files 0 ... count - 1 with `encode` on the workers, taking them up
// in list order, and hands each result to `place` on the calling thread in
// list order, as soon as it and every file before it are done.
// `footprintOf` tells how much memory a file will take (0 when unknown); it
// is asked on the worker just before the file is taken up, and `encode` is
// then called on the same thread. `encode` and `footprintOf` must not throw.
// The workers never receive SIGINT, SIGTERM or SIGHUP.
void encodeInOrder(std::size_t count, const InFlightLimits& limits,
                   const std::function<std::int64_t(std::size_t)>& footprintOf,
                   const std::function<EncodedFile(std::size_t)>& encode,
                   const std::function<void(std::size_t, EncodedFile)>& place);

}  // namespace tessaline
