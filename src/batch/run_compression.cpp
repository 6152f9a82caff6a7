#include "batch/run_compression.h"

#include <algorithm>
#include <utility>

#include "batch/file_pipeline.h"
#include "batch/in_flight.h"
#include "batch/reporter.h"
#include "inputs/collect_inputs.h"
#include "platform/imaging/file_write.h"
#include "platform/imaging/imaging.h"
#include "platform/os/cpus.h"
#include "platform/os/paths.h"
#include "platform/os/threads.h"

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

// Decoded pixels in flight are budgeted at this many bytes each: the decoded
// bitmap (up to 16 bits per channel for some PNG and TIFF files), the
// rendered one and the encoders' buffers. A 17.9-megapixel JPEG peaks at
// 177 MB alone (about 10 bytes per pixel), the same photo to PNG at 245 MB
// (14).
constexpr std::int64_t bytesPerPixelInFlight = 24;

// One file in flight per CPU this process may run on (a lone file gets
// them all), half its memory for decoded pixels, and the imaging libraries
// sized so that files x threads stay within the CPUs: the CPUs left over per
// file, at least one. Files are taken up at most two per worker ahead of the
// one being written, which bounds the encoded files held. The C heap gets
// one arena per worker.
InFlightLimits inFlightLimits(std::size_t fileCount) {
  const int cpus = platform::usableCpuCount();
  InFlightLimits limits;
  limits.workers = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(cpus), fileCount));
  limits.lookahead = 2 * static_cast<std::size_t>(limits.workers);
  limits.pixelBudget = platform::usableMemoryBytes() / 2 / bytesPerPixelInFlight;
  platform::setImagingThreads(cpus / std::max(limits.workers, 1));
  // The last files of a run get the CPUs of the workers that have run out of
  // files: libvips and x265 take their thread counts when an image's work
  // starts, and neither's output depends on it.
  limits.workersLeft = [cpus](int busy) { platform::setImagingThreads(cpus / std::max(busy, 1)); };
  platform::limitHeapArenas(limits.workers);
  return limits;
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
  Reporter reporter(static_cast<std::int64_t>(inputs.size()), settings.quiet, settings.json);
  encodeInOrder(
      inputs.size(), inFlightLimits(inputs.size()),
      [&](std::size_t index) { return CompressionEngine::storedPixelCount(inputs[index]).value_or(0); },
      [&](std::size_t index) { return encodeFile(inputs[index], fileSettings); },
      [&](std::size_t index, EncodedFile encoded) {
        reporter.record(placeFile(inputs[index], std::move(encoded), fileSettings, ownFiles));
      });
  reporter.finish();
  return reporter.exitStatus();
}

}  // namespace tessaline
