#include "batch/run_compression.h"

#include <algorithm>
#include <utility>

#include "batch/console.h"
#include "batch/file_pipeline.h"
#include "batch/in_flight.h"
#include "batch/reporter.h"
#include "batch/scheduling.h"
#include "inputs/collect_inputs.h"
#include "platform/os/file_write.h"
#include "platform/os/folders.h"
#include "platform/os/mapping.h"
#include "platform/os/paths.h"
#include "platform/os/standard_error.h"
#include "platform/os/threads.h"

namespace tessaline {
namespace {

// The folder the outputs go to, created with its parents when missing.
std::filesystem::path settleOutputFolder(const BatchSettings& settings,
                                         const std::vector<std::filesystem::path>& inputs) {
  if (!settings.outputDirectory) {
    if (inputs.size() != 1) throw CLIError::usage("Use --out <folder> when compressing multiple images or a folder.");
    return inputs.front().parent_path();
  }
  const std::filesystem::path folder = platform::standardized(platform::expandingTilde(*settings.outputDirectory));
  switch (platform::kindOf(folder)) {
    case platform::PathKind::folder:
      return folder;
    case platform::PathKind::other:
      throw CLIError::usage("--out must be a folder, not a file.");
    case platform::PathKind::missing:
      break;
  }
  if (const auto failure = platform::createFolders(folder)) {
    throw RunFailed("The folder " + folder.string() + " couldn't be created: " + *failure + ".");
  }
  return folder;
}

// The output folder named by --out, when it is there already: a search of
// the inputs passes it over.
std::optional<platform::FileIdentity> existingOutputFolder(const BatchSettings& settings) {
  if (!settings.outputDirectory) return std::nullopt;
  const auto folder = platform::standardized(platform::expandingTilde(*settings.outputDirectory));
  if (platform::kindOf(folder) != platform::PathKind::folder) return std::nullopt;
  return platform::identityOf(folder);
}

// What each file of the run needs of the request, taken from it once.
FileSettings fileSettingsFor(const BatchSettings& settings, std::filesystem::path outputFolder) {
  FileSettings file;
  file.format = settings.format;
  file.quality = settings.quality;
  file.sizing.resize = settings.maxDimension.has_value();
  if (file.sizing.resize) file.sizing.maxDimension = *settings.maxDimension;
  file.suffix = settings.suffix;
  file.overwrite = settings.overwrite;
  file.outputFolder = std::move(outputFolder);
  return file;
}

}  // namespace

int runCompression(const BatchSettings& settings) {
  const CollectedInputs collected = collectInputs(settings.inputs, existingOutputFolder(settings));
  for (const std::string& typed : collected.missing) platform::writeStandardError(missingPathLine(typed));
  const std::vector<std::filesystem::path>& inputs = collected.files;
  if (inputs.empty()) throw CLIError::noInputs();

  const FileSettings fileSettings = fileSettingsFor(settings, settleOutputFolder(settings, inputs));
  // What runs that were killed outright left behind.
  platform::removeAbandonedTemporaries(fileSettings.outputFolder);
  // The run's inputs, and its outputs as they are written.
  OwnFiles ownFiles;
  for (const auto& input : inputs) ownFiles.addInput(input);

  // Files are decoded, rendered and encoded several at a time; their outputs
  // are named, written and reported here, one after the other in list order,
  // exactly as when one file is done at a time.
  Footprints footprints(inputs, fileSettings.sizing, fileSettings.format);
  const Schedule schedule = scheduleRun(footprints);
  InFlightLimits limits;
  limits.workers = schedule.workers;
  // Files are taken up at most two per worker ahead of the one being
  // written, which bounds the encoded files held.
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
        EncodedFile encoded = encodeFile(inputs[index], fileSettings);
        if (schedule.returnFreedMemory) platform::releaseFreeHeap();
        if (schedule.returnKeptBuffers) platform::releaseKeptMappings();
        return encoded;
      },
      [&](std::size_t index, EncodedFile encoded) {
        reporter.record(placeFile(inputs[index], std::move(encoded), fileSettings, ownFiles));
      });
  reporter.finish();
  return reporter.exitStatus();
}

}  // namespace tessaline
