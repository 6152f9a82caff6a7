#include "batch/run_compression.h"

#include <sys/stat.h>

#include <new>

#include <algorithm>
#include <set>
#include <utility>

#include "batch/console.h"
#include "batch/report.h"
#include "engine/compression_engine.h"
#include "inputs/collect_inputs.h"
#include "platform/file_write.h"
#include "platform/paths.h"
#include "platform/standard_error.h"
#include "platform/standard_output.h"

namespace tessaline {
namespace {

namespace engine = CompressionEngine;
using FileIdentity = std::pair<dev_t, ino_t>;

std::optional<FileIdentity> identityOf(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileIdentity{info.st_dev, info.st_ino};
}

std::int64_t fileSize(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
  return info.st_size;
}

// The folder the outputs go to, created with its parents when missing.
std::filesystem::path settleOutputFolder(const Options& options, const std::vector<std::filesystem::path>& inputs) {
  if (!options.outputDirectory) {
    if (inputs.size() != 1) throw CLIError::usage("Use --out <folder> when compressing multiple images or a folder.");
    return inputs.front().parent_path();
  }
  const std::filesystem::path folder = platform::standardized(platform::expandingTilde(*options.outputDirectory));
  switch (platform::kindOf(folder)) {
    case platform::PathKind::folder:
      return folder;
    case platform::PathKind::other:
      throw CLIError::usage("--out must be a folder, not a file.");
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

// Writes the encoded bytes under the output name and returns the path used.
// An output never replaces one of the run's own files, its inputs and the
// outputs it has written so far (`ownFiles`, judged by device and inode, so
// that another path to the same file counts too); it takes the next number
// instead. `overwrite` replaces files from before the run. Without it nothing
// is replaced, not even a name that another process takes in the meantime.
// The output's identity joins `ownFiles`.
std::filesystem::path writeOutput(const std::filesystem::path& folder, const std::string& name, bool overwrite,
                                  std::set<FileIdentity>& ownFiles, std::span<const std::uint8_t> bytes) {
  std::filesystem::path destination;
  if (overwrite) {
    for (std::uint64_t number = 1;; ++number) {
      destination = folder / engine::numberedName(name, number);
      const auto identity = identityOf(destination);
      if (!identity || !ownFiles.contains(*identity)) break;
    }
    platform::writeFileAtomically(destination, bytes, platform::WriteMode::replace);
  } else {
    do {
      destination = engine::uniqueDestination(folder, name);
    } while (!platform::writeFileAtomically(destination, bytes, platform::WriteMode::createNew));
  }
  if (const auto identity = identityOf(destination)) ownFiles.insert(*identity);
  return destination;
}

}  // namespace

int runCompression(const Options& options) {
  const std::vector<std::filesystem::path> inputs = collectInputs(options.inputs);
  if (inputs.empty()) throw CLIError::noInputs();
  const std::filesystem::path outputFolder = settleOutputFolder(options, inputs);

  engine::Settings settings;
  settings.resize = options.maxDimension.has_value();
  if (settings.resize) settings.maxDimension = *options.maxDimension;
  const double quality = std::min(1.0, std::max(0.1, static_cast<double>(options.quality) / 100.0));

  // The run's inputs, and its outputs as they are written.
  std::set<FileIdentity> ownFiles;
  for (const auto& input : inputs) {
    if (const auto identity = identityOf(input)) ownFiles.insert(*identity);
  }

  std::vector<FileResult> results;
  results.reserve(inputs.size());
  std::int64_t originalTotal = 0;
  std::int64_t outputTotal = 0;
  std::int64_t failures = 0;
  const auto total = static_cast<std::int64_t>(inputs.size());
  // One file's failure is recorded and reported; the run goes on.
  const auto recordFailure = [&](const std::filesystem::path& input, const std::string& description) {
    ++failures;
    results.push_back({input.string(), std::nullopt, 0, std::nullopt, std::nullopt, description});
    platform::writeStandardError(failureLine(input.filename().string(), description));
  };

  for (std::int64_t index = 0; index < total; ++index) {
    const std::filesystem::path& input = inputs[static_cast<std::size_t>(index)];
    try {
      engine::Bytes bytes;
      std::int64_t originalBytes = 0;
      {
        platform::Image decoded = engine::fullImage(input);
        originalBytes = fileSize(input);
        const auto [width, height] = engine::targetDimensions(decoded.width(), decoded.height(), settings);
        const bool hasAlpha = supportsAlpha(options.format) && decoded.hasAlpha();
        platform::Image rendered = engine::render(decoded, width, height, hasAlpha);
        decoded = platform::Image();
        bytes = engine::encode(rendered, options.format, quality);
      }  // both bitmaps are gone before the output is named and written

      const std::string name = engine::suggestedFilename(input, options.format, options.suffix);
      std::filesystem::path destination;
      try {
        destination = writeOutput(outputFolder, name, options.overwrite, ownFiles, bytes);
      } catch (const platform::WriteError& error) {
        throw CompressionError::writeFailed(error.what());
      }
      const auto outputBytes = static_cast<std::int64_t>(bytes.size());
      bytes = {};

      originalTotal += originalBytes;
      outputTotal += outputBytes;
      const std::int64_t percent = savingsPercent(originalBytes, outputBytes);
      results.push_back({input.string(), destination.string(), originalBytes, outputBytes, percent, std::nullopt});
      if (!options.quiet && !options.json) {
        platform::writeStandardError(
            progressLine(index, total, input.filename().string(), destination.filename().string(), percent));
      }
    } catch (const CompressionError& error) {
      recordFailure(input, error.errorDescription());
    } catch (const std::bad_alloc&) {
      recordFailure(input, CompressionError::imageTooLarge().errorDescription());
    } catch (const std::exception& error) {
      recordFailure(input, error.what());
    }
  }

  if (options.json) {
    const std::string report = jsonReport(results);
    platform::writeStandardOutput(report);
  } else if (!options.quiet) {
    const std::string summary = summaryLine(total - failures, failures, originalTotal - outputTotal);
    platform::writeStandardOutput(summary);
  }
  return failures > 0 ? 1 : 0;
}

}  // namespace tessaline
