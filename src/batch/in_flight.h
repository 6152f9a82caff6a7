#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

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
  // Decoded pixels in flight, at most. A file larger than this waits until
  // nothing else is in flight and then runs alone.
  std::int64_t pixelBudget = 0;
  // Told, on the worker that leaves, how many workers are still busy each
  // time one finds no file left to take; may be empty.
  std::function<void(int)> workersLeft;
};

// Encodes files 0 ... count - 1 with `encode` on the workers, taking them up
// in list order, and hands each result to `place` on the calling thread in
// list order, as soon as it and every file before it are done. `pixelsOf`
// tells how many pixels a file will decode to (0 when unknown); it is asked
// on the worker just before the file is taken up. `encode` and `pixelsOf`
// must not throw. The workers never receive SIGINT, SIGTERM or SIGHUP.
void encodeInOrder(std::size_t count, const InFlightLimits& limits,
                   const std::function<std::int64_t(std::size_t)>& pixelsOf,
                   const std::function<EncodedFile(std::size_t)>& encode,
                   const std::function<void(std::size_t, EncodedFile)>& place);

}  // namespace tessaline
