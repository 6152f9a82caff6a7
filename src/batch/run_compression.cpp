#include "batch/run_compression.h"

#include <algorithm>
#include <utility>

#include "batch/file_pipeline.h"
#include "batch/reporter.h"
#include "inputs/collect_inputs.h"
#include "platform/paths.h"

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

}  // namespace

int runCompression(const BatchSettings& settings) {
  const std::vector<std::filesystem::path> inputs = collectInputs(settings.inputs);
  if (inputs.empty()) throw RunRefused::noInputs();

  FileSettings fileSettings;
  fileSettings.outputFolder = settleOutputFolder(settings, inputs);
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

  Reporter reporter(static_cast<std::int64_t>(inputs.size()), settings.quiet, settings.json);
  for (const std::filesystem::path& input : inputs) reporter.record(compressFile(input, fileSettings, ownFiles));
  reporter.finish();
  return reporter.exitStatus();
}

}  // namespace tessaline
