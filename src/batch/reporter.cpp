/*
 * Collects each file's result as it arrives, keeping byte totals and a failure count beside the
 * list, and prints from them. Calls to record come first, then finish, which reads what they
 * gathered.
 */
#include "batch/reporter.h"

#include <filesystem>
#include <string>

#include "batch/console.h"
#include "platform/os/standard_error.h"
#include "platform/os/standard_output.h"

namespace tessaline {
namespace {

std::string fileName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

}  // namespace

Reporter::Reporter(std::int64_t fileCount, bool quiet, bool json) : fileCount_(fileCount), quiet_(quiet), json_(json) {
  results_.reserve(static_cast<std::size_t>(fileCount));
}

void Reporter::record(FileResult result) {
  const auto index = static_cast<std::int64_t>(results_.size());
  if (result.error) {
    ++failures_;
    platform::writeStandardError(failureLine(fileName(result.input), *result.error));
  } else {
    // Only successes enter the totals, so a failed file doesn't distort the bytes saved.
    originalTotal_ += result.originalBytes;
    outputTotal_ += result.outputBytes.value_or(0);
    if (!quiet_ && !json_) {
      platform::writeStandardError(progressLine(index, fileCount_, fileName(result.input),
                                                fileName(result.output.value_or("")),
                                                result.savingsPercent.value_or(0)));
    }
  }
  // Moved last, since the lines above still read its strings.
  results_.push_back(std::move(result));
}

void Reporter::finish() const {
  // JSON is tested first, so quiet doesn't suppress the report.
  if (json_) {
    platform::writeStandardOutput(jsonReport(results_));
  } else if (!quiet_) {
    // Five results with one failure give 4.
    const auto succeeded = static_cast<std::int64_t>(results_.size()) - failures_;
    platform::writeStandardOutput(summaryLine(succeeded, failures_, originalTotal_ - outputTotal_));
  }
}

}  // namespace tessaline
