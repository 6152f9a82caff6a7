#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "engine/compression_engine.h"
#include "engine/memory_model.h"
#include "engine/output_format.h"
#include "platform/os/cpus.h"

namespace tessaline {

// The memory left for files' footprints under every limit the process lives
// under, once what it holds now and the libraries' own headroom are taken off.
struct MemoryRoom {
  // Under physical memory and the cgroup limits (resident memory): for a
  // file alone, and for all the files in flight together (of physical
  // memory only half, as other programs live there too).
  std::int64_t residentAlone = 0;
  std::int64_t residentInFlight = 0;
  // Under RLIMIT_AS and RLIMIT_DATA (address space) with the calling thread
  // doing all the work; nothing when neither limit is set.
  std::optional<std::int64_t> address;
  // The address space each worker thread takes off that: its stack, its
  // imaging threads' stacks and its malloc arena.
  std::int64_t perWorker = 0;
};

MemoryRoom memoryRoom(const platform::MemoryLimits& limits, const platform::MemoryInUse& inUse,
                      std::int64_t threadStackBytes);

// How a run shares out memory and CPUs.
struct Schedule {
  int workers = 1;
  // A file whose footprint is larger fails as too large before it is
  // decoded: it would not fit even with nothing else in flight.
  std::int64_t aloneBytes = 0;
  // The footprints of the files decoding at once, at most; a file alone may
  // take up to aloneBytes.
  std::int64_t inFlightBytes = 0;
  // The CPUs that the imaging libraries' threads share among the busy
  // workers; under an address space limit no more than two per worker, as
  // each thread takes a stack.
  int imagingCpus = 1;
  // Under a task limit, the library threads of one image at most, and
  // libvips' workers at most (0: the CPUs alone decide), so that every
  // thread the run may start fits.
  int imagingThreadsAtMost = 0;
  int libvipsThreadsAtMost = 0;
  // Under a cgroup memory limit, each file's freed heap goes back to the
  // system once the file is done, instead of staying with its worker's
  // arena for that worker's next file.
  bool returnFreedMemory = false;
  // Under any memory or address space limit, the large buffers a worker keeps
  // for its next file go back too.
  bool returnKeptBuffers = false;
};

// The schedule for `files` files on `cpus` CPUs. Which files fit does not
// depend on the CPUs: the worker count comes down until every file that fits
// with the calling thread alone fits beside the workers' reservations too.
// `footprints` (one per file, nothing where unknown) is read only when the
// address space is limited.
Schedule planSchedule(int cpus, std::size_t files, const MemoryRoom& room,
                      const std::vector<std::optional<std::int64_t>>& footprints);

// The threads a run starts besides the calling thread, at most: each worker
// (none when the calling thread works alone), and per worker libvips'
// threads (its `libvipsThreads` workers and one more, parked between images
// but still held) and, for HEIC, x265's (a pool of `threadsPerImage` and the
// thread that codes the frame).
std::int64_t tasksNeeded(int workers, int threadsPerImage, int libvipsThreads, bool heic);

// Brings `schedule` within `tasks` more threads (a pids cgroup, or
// RLIMIT_NPROC): fewer libvips workers first, then fewer encoder threads per
// image, then fewer workers, down to one worker with one thread each. Where
// even that does not fit, the libraries start what they can when a file's
// work starts, and the file fails for want of threads when that is not
// enough.
void fitTaskLimit(Schedule& schedule, std::int64_t tasks, bool heic);

// Caps the stack of every thread started from now on, the libraries' own
// included, and returns the stack a thread then takes. Call before any
// thread starts and before memoryRoom().
std::int64_t limitThreadStacks();

// Sets the libraries' process-wide thread settings for the schedule: the
// imaging threads per image and the malloc arenas. Call before the workers
// start.
void setLibraryThreads(const Schedule& schedule);

// The imaging threads per image once only `busy` workers have files left.
// Process-wide: call only where one thread at a time can (under the
// scheduler's lock).
void setImagingThreadsFor(const Schedule& schedule, int busy);

// The memory each file of a run will take, read from its header when first
// asked: on the worker that takes the file up, or for all of them before the
// workers start. Each file is asked about by one thread at a time.
class Footprints {
 public:
  Footprints(const std::vector<std::filesystem::path>& inputs, const CompressionEngine::Settings& sizing,
             OutputFormat format);

  // The file's footprint; nothing when no decoder takes it or the engine
  // refuses its size.
  std::optional<std::int64_t> of(std::size_t index);
  const std::vector<std::optional<std::int64_t>>& all();
  std::size_t size() const { return inputs_.size(); }
  OutputFormat format() const { return format_; }

 private:
  const std::vector<std::filesystem::path>& inputs_;
  CompressionEngine::Settings sizing_;
  OutputFormat format_;
  std::vector<char> known_;
  std::vector<std::optional<std::int64_t>> footprints_;
};

// The schedule of a run over the files of `footprints`, under the CPUs,
// memory limits and task limits this process has, with the libraries'
// thread settings made for it. Call before any worker starts.
Schedule scheduleRun(Footprints& footprints);

}  // namespace tessaline
