/*
 * Puts one input through compressFile once per output format and holds each result to a strict
 * contract. Images over the pixel budget leave early; for the rest, a reported error must match a
 * known text and a reported success must match the file on disk. A breach is thrown as
 * std::logic_error, which nothing here catches, so it reaches the caller.
 */
#include "pipeline_run.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>

#include "batch/file_pipeline.h"
#include "engine/compression_engine.h"
#include "engine/compression_error.h"
#include "engine/output_format.h"
#include "platform/imaging/errors.h"
#include "platform/imaging/image_source.h"

namespace tessaline::fuzzing {
namespace {

namespace engine = CompressionEngine;

// Whether `description` is what the pipeline may say of a file it refused:
// one of the per-file errors, never some other exception's text.
bool isCompressionFailure(const std::string& description, const std::filesystem::path& input, OutputFormat format) {
  // The texts are rebuilt for this very file name and format and compared whole, so a known
  // message with anything added to it is not accepted.
  const std::array<std::string, 5> accepted = {
      CompressionError::unreadable(input.filename().string()).errorDescription(),
      CompressionError::unsupportedOutput(format).errorDescription(),
      CompressionError::imageTooLarge().errorDescription(),
      CompressionError::renderFailed().errorDescription(),
      CompressionError::encodingFailed().errorDescription(),
  };
  return std::find(accepted.begin(), accepted.end(), description) != accepted.end();
}

// -1 stands for a file that can't be examined. It never equals the positive size a success must
// report, so a missing output shows up as a mismatch.
std::int64_t sizeOnDisk(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_size : -1;
}

}  // namespace

int runPipeline(const std::filesystem::path& path, const std::filesystem::path& outputFolder) {
  try {
    const auto source = platform::ImageSource::open(path);
    const std::int64_t width = source->storedWidth();
    const std::int64_t height = source->storedHeight();
    // The product below is only computed once both limits hold. An image beyond them carries on to
    // the pipeline.
    const bool withinEngineLimits =
        std::max(width, height) <= engine::maxStoredSide && !engine::exceedsPixelLimit(width, height);
    // The budget itself still passes: 1000 x 1000 goes on, 1001 x 1000 stops here.
    if (withinEngineLimits && width * height > fuzzPixelBudget) {
      return 0;
    }
  } catch (const platform::ImagingError&) {
  }

  FileSettings settings;
  settings.sizing.resize = true;
  settings.sizing.maxDimension = 64;
  settings.quality = 70;
  settings.overwrite = true;  // one output per format, replaced by the next input
  settings.outputFolder = outputFolder;

  int encoded = 0;
  for (const OutputFormat format : {OutputFormat::jpeg, OutputFormat::heic, OutputFormat::png, OutputFormat::webp}) {
    settings.format = format;
    // A new one for each format, so that nothing is carried over through it.
    OwnFiles ownFiles;
    const FileResult result = compressFile(path, settings, ownFiles);
    if (result.error) {
      if (!isCompressionFailure(*result.error, path, format))
        throw std::logic_error("unexpected failure: " + *result.error);
      continue;
    }
    // Both optionals must be set before the size check below dereferences them.
    if (!result.output || !result.outputBytes || *result.outputBytes <= 0) {
      throw std::logic_error("a success without output bytes");
    }
    if (sizeOnDisk(*result.output) != *result.outputBytes)
      throw std::logic_error("output size differs from the report");
    ++encoded;
  }
  return encoded;
}

}  // namespace tessaline::fuzzing
