#include "batch/run_compression.h"

#include <algorithm>
#include <utility>

#include "batch/file_pipeline.h"
#include "batch/in_flight.h"
#include "batch/reporter.h"
#include "batch/scheduling.h"
#include "inputs/collect_inputs.h"
#include "platform/os/cpus.h"
#include "platform/os/file_write.h"
#include "platform/os/paths.h"

namespace tessaline {
namespace {

// The folder the outputs go to, created with its parents when missing.
std::filesystem::path settleOutputFolder(const BatchSettings& settings,
                                         const std::vector<std::filesystem::path>& inputs) {
  if (!settings.outputDirectory) {
    if (inputs.size() != 1) throw RunRefused::usage("Use --out <folder> when compressing multiple images or a folder.");
    return inputs.front().parent_path();
  }
  const std::filesystem::path folder = platform::standardized(platform::expandingTilde(*settings.outputDirectory));
  switch (platform::kindOf(folder)) {
    case platform::PathKind::folder:
      return folder;
    case platform::PathKind::other:
      throw RunRefused::usage("--out must be a folder, not a file.");
    case platform::PathKind::missing:
      break;
  }
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    throw std::runtime_error("The folder " + folder.string() + " couldn't be created: " + error.message() + ".");
  }
  return folder;
}

// The memory each file will take, read from its header when first asked:
// on the worker that takes the file up, or for all of them before the
// workers start. Each file is asked about by one thread at a time.
class Footprints {
 public:
  Footprints(const std::vector<std::filesystem::path>& inputs, const FileSettings& settings)
      : inputs_(inputs), settings_(settings), known_(inputs.size(), false), footprints_(inputs.size()) {}

  std::optional<std::int64_t> of(std::size_t index) {
    if (!known_[index]) {
      if (const auto stored = CompressionEngine::storedLayout(inputs_[index])) {
        footprints_[index] = fileFootprint(*stored, settings_.sizing, settings_.format);
      }
      known_[index] = true;
    }
    return footprints_[index];
  }

  const std::vector<std::optional<std::int64_t>>& all() {
    for (std::size_t index = 0; index < inputs_.size(); ++index) of(index);
    return footprints_;
  }

 private:
  const std::vector<std::filesystem::path>& inputs_;
  const FileSettings& settings_;
  std::vector<char> known_;
  std::vector<std::optional<std::int64_t>> footprints_;
};

// One file in flight per CPU this process may run on (a lone file gets them
// all), as many as the memory limits leave room for, and the imaging
// libraries sized so that files x threads stay within the CPUs: the CPUs
// left over per file, at least one. Files are taken up at most two per
// worker ahead of the one being written, which bounds the encoded files
// held. The C heap gets one arena per worker.
Schedule scheduleRun(Footprints& footprints, std::size_t fileCount) {
  const int cpus = platform::usableCpuCount();
  const std::int64_t stack = limitThreadStacks();
  const MemoryRoom room = memoryRoom(platform::memoryLimits(), platform::memoryInUse(), stack);
  // Under an address space limit each worker's reservations come out of the
  // files' room, so the worker count depends on the largest file.
  const std::vector<std::optional<std::int64_t>> unknown;
  const bool everyFile = room.address && cpus > 1 && fileCount > 1;
  const Schedule schedule = planSchedule(cpus, fileCount, room, everyFile ? footprints.all() : unknown);
  setLibraryThreads(schedule);
  return schedule;
}

// The output folder named by --out, when it is there already: a search of
// the inputs passes it over.
std::optional<platform::FileIdentity> existingOutputFolder(const BatchSettings& settings) {
  if (!settings.outputDirectory) return std::nullopt;
  const auto folder = platform::standardized(platform::expandingTilde(*settings.outputDirectory));
  if (platform::kindOf(folder) != platform::PathKind::folder) return std::nullopt;
  return platform::identityOf(folder);
}

}  // namespace

int runCompression(const BatchSettings& settings) {
  const std::vector<std::filesystem::path> inputs = collectInputs(settings.inputs, existingOutputFolder(settings));
  if (inputs.empty()) throw RunRefused::noInputs();

  FileSettings fileSettings;
  fileSettings.outputFolder = settleOutputFolder(settings, inputs);
  // What runs that were killed outright left behind.
  platform::removeAbandonedTemporaries(fileSettings.outputFolder);
  fileSettings.format = settings.format;
  fileSettings.quality = std::min(1.0, std::max(0.1, static_cast<double>(settings.quality) / 100.0));
  fileSettings.sizing.resize = settings.maxDimension.has_value();
  if (fileSettings.sizing.resize) fileSettings.sizing.maxDimension = *settings.maxDimension;
  fileSettings.suffix = settings.suffix;
  fileSettings.overwrite = settings.overwrite;
  // The run's inputs, and its outputs as they are written.
  OwnFiles ownFiles;
  for (const auto& input : inputs) {
    if (const auto identity = identityOf(input)) ownFiles.insert(*identity);
  }

  // Files are decoded, rendered and encoded several at a time; their outputs
  // are named, written and reported here, one after the other in list order,
  // exactly as when one file is done at a time.
  Footprints footprints(inputs, fileSettings);
  const Schedule schedule = scheduleRun(footprints, inputs.size());
  InFlightLimits limits;
  limits.workers = schedule.workers;
  limits.lookahead = 2 * static_cast<std::size_t>(schedule.workers);
  limits.budget = schedule.inFlightBytes;
  // The last files of a run get the CPUs of the workers that have run out of
  // files: libvips and x265 take their thread counts when an image's work
  // starts, and neither's output depends on it.
  limits.workersLeft = [&schedule](int busy) { setImagingThreadsFor(schedule, busy); };
  Reporter reporter(static_cast<std::int64_t>(inputs.size()), settings.quiet, settings.json);
  encodeInOrder(
      inputs.size(), limits,
      [&](std::size_t index) {
        // A file refused for its size takes no memory.
        const std::int64_t footprint = footprints.of(index).value_or(0);
        return footprint > schedule.aloneBytes ? 0 : footprint;
      },
      [&](std::size_t index) {
        // A file that would not fit even alone fails before it is decoded.
        if (footprints.of(index).value_or(0) > schedule.aloneBytes) return tooLargeForMemory();
        return encodeFile(inputs[index], fileSettings);
      },
      [&](std::size_t index, EncodedFile encoded) {
        reporter.record(placeFile(inputs[index], std::move(encoded), fileSettings, ownFiles));
      });
  reporter.finish();
  return reporter.exitStatus();
}

}  // namespace tessaline
