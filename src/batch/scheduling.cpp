#include "batch/scheduling.h"

#include <algorithm>
#include <limits>

#include "platform/imaging/imaging.h"
#include "platform/os/threads.h"

namespace tessaline {
namespace {

constexpr std::int64_t megabyte = std::int64_t{1} << 20;

// Memory the libraries take on their own once the run has started, beyond
// any file's footprint: libheif's plugins and x265 (33 MB of address space
// for a HEIC run on one CPU, measured), glib's and libvips' bookkeeping. It
// also keeps room for glib's small allocations, which end the process when
// they fail.
constexpr std::int64_t libraryHeadroom = 64 * megabyte;

// Address space that each worker reserves besides its stack: a malloc arena
// (glibc maps 64 MB per arena, and twice that for a moment while placing
// it; without the room it falls back to a shared arena). Measured: two
// workers add 106 MB of address space to a JPEG run over one CPU's, 81-89
// MB to a PNG, WebP or HEIC run.
constexpr std::int64_t arenaBytes = 64 * megabyte;

// libvips runs an image's work on at most two threads of its own.
constexpr int imagingStacks = 2;

// A thread's stack, at most; 8 MB is the stack limit most systems set.
constexpr std::int64_t threadStackCap = 8 * megabyte;

std::int64_t atLeastZero(std::int64_t bytes) { return std::max<std::int64_t>(bytes, 0); }

// The address space a schedule of `workers` workers leaves for files.
std::int64_t addressRoom(const MemoryRoom& room, int workers) {
  if (!room.address) return std::numeric_limits<std::int64_t>::max();
  return atLeastZero(*room.address - (workers > 1 ? workers * room.perWorker : 0));
}

}  // namespace

MemoryRoom memoryRoom(const platform::MemoryLimits& limits, const platform::MemoryInUse& inUse,
                      std::int64_t threadStackBytes) {
  std::int64_t group = std::numeric_limits<std::int64_t>::max();
  if (limits.groupMax) group = std::min(group, *limits.groupMax);
  if (limits.groupHigh) group = std::min(group, *limits.groupHigh);
  MemoryRoom room;
  room.residentAlone = atLeastZero(std::min(limits.physical, group) - inUse.resident - libraryHeadroom);
  room.residentInFlight = atLeastZero(std::min(limits.physical / 2, group) - inUse.resident - libraryHeadroom);
  std::optional<std::int64_t> address;
  if (limits.addressSpace) address = *limits.addressSpace - inUse.addressSpace;
  if (limits.data) address = std::min(address.value_or(*limits.data), *limits.data - inUse.data);
  // The calling thread alone starts libvips' threads; a worker also has its
  // own stack and arena.
  if (address) room.address = atLeastZero(*address - libraryHeadroom - imagingStacks * threadStackBytes);
  room.perWorker = arenaBytes + (1 + imagingStacks) * threadStackBytes;
  return room;
}

Schedule planSchedule(int cpus, std::size_t files, const MemoryRoom& room,
                      const std::vector<std::optional<std::int64_t>>& footprints) {
  Schedule schedule;
  schedule.aloneBytes = std::min(room.residentAlone, addressRoom(room, 1));
  schedule.workers = static_cast<int>(std::clamp<std::size_t>(files, 1, static_cast<std::size_t>(std::max(cpus, 1))));
  if (room.address) {
    std::int64_t largest = 0;
    for (const auto& footprint : footprints) {
      if (footprint && *footprint <= schedule.aloneBytes) largest = std::max(largest, *footprint);
    }
    while (schedule.workers > 1 && addressRoom(room, schedule.workers) < largest) --schedule.workers;
  }
  schedule.imagingCpus = room.address ? std::min(cpus, imagingStacks * schedule.workers) : std::max(cpus, 1);
  schedule.inFlightBytes =
      schedule.workers > 1 ? std::min(room.residentInFlight, addressRoom(room, schedule.workers)) : schedule.aloneBytes;
  return schedule;
}

std::int64_t tasksNeeded(int workers, int threadsPerImage, int libvipsThreads, bool heic) {
  const std::int64_t vips = std::clamp(libvipsThreads, 1, imagingStacks) + 1;
  const std::int64_t x265 = heic ? threadsPerImage + 1 : 0;
  return (workers > 1 ? workers : 0) + std::int64_t{workers} * (vips + x265);
}

void fitTaskLimit(Schedule& schedule, std::int64_t tasks, bool heic) {
  // Fewer workers leave each more of the CPUs.
  for (int workers = schedule.workers; workers >= 1; --workers) {
    for (int perImage = std::max(schedule.imagingCpus / workers, 1); perImage >= 1; --perImage) {
      for (int libvips = std::min(perImage, imagingStacks); libvips >= 1; --libvips) {
        if (tasksNeeded(workers, perImage, libvips, heic) <= tasks) {
          schedule.workers = workers;
          schedule.imagingThreadsAtMost = perImage;
          schedule.libvipsThreadsAtMost = libvips;
          schedule.imagingCpus = std::min(schedule.imagingCpus, workers * perImage);
          return;
        }
      }
    }
  }
  schedule.workers = 1;
  schedule.imagingThreadsAtMost = 1;
  schedule.libvipsThreadsAtMost = 1;
  schedule.imagingCpus = 1;
}

std::int64_t limitThreadStacks() {
  platform::limitThreadStacks(threadStackCap);
  return platform::threadStackBytes();
}

void setLibraryThreads(const Schedule& schedule) {
  setImagingThreadsFor(schedule, schedule.workers);
  platform::limitHeapArenas(schedule.workers);
}

Footprints::Footprints(const std::vector<std::filesystem::path>& inputs, const CompressionEngine::Settings& sizing,
                       OutputFormat format)
    : inputs_(inputs), sizing_(sizing), format_(format), known_(inputs.size(), false), footprints_(inputs.size()) {}

std::optional<std::int64_t> Footprints::of(std::size_t index) {
  if (!known_[index]) {
    if (const auto stored = CompressionEngine::storedLayout(inputs_[index])) {
      footprints_[index] = CompressionEngine::fileFootprint(*stored, sizing_, format_);
    }
    known_[index] = true;
  }
  return footprints_[index];
}

const std::vector<std::optional<std::int64_t>>& Footprints::all() {
  for (std::size_t index = 0; index < inputs_.size(); ++index) of(index);
  return footprints_;
}

// One file in flight per CPU this process may run on (a lone file gets them
// all), as many as the memory limits leave room for, and the imaging
// libraries sized so that files x threads stay within the CPUs: the CPUs
// left over per file, at least one. The C heap gets one arena per worker.
Schedule scheduleRun(Footprints& footprints) {
  const int cpus = platform::usableCpuCount();
  const std::int64_t stack = limitThreadStacks();
  const platform::MemoryLimits limits = platform::memoryLimits();
  const MemoryRoom room = memoryRoom(limits, platform::memoryInUse(), stack);
  // Under an address space limit each worker's reservations come out of the
  // files' room, so the worker count depends on the largest file.
  const std::vector<std::optional<std::int64_t>> unknown;
  const bool everyFile = room.address && cpus > 1 && footprints.size() > 1;
  Schedule schedule = planSchedule(cpus, footprints.size(), room, everyFile ? footprints.all() : unknown);
  if (const auto tasks = platform::taskRoom())
    fitTaskLimit(schedule, *tasks, footprints.format() == OutputFormat::heic);
  // Nothing reclaims a process's anonymous memory under a cgroup limit
  // (there is no swap to speak of): what one worker's arena kept of its
  // last file would count beside the next file of another worker.
  schedule.returnFreedMemory = (limits.groupMax && *limits.groupMax < limits.physical) ||
                               (limits.groupHigh && *limits.groupHigh < limits.physical);
  schedule.returnKeptBuffers = schedule.returnFreedMemory || limits.addressSpace || limits.data;
  setLibraryThreads(schedule);
  return schedule;
}

void setImagingThreadsFor(const Schedule& schedule, int busy) {
  int threads = std::max(schedule.imagingCpus / std::max(busy, 1), 1);
  if (schedule.imagingThreadsAtMost > 0) threads = std::min(threads, schedule.imagingThreadsAtMost);
  platform::setImagingThreads(threads, schedule.libvipsThreadsAtMost > 0 ? schedule.libvipsThreadsAtMost : threads);
}

}  // namespace tessaline
