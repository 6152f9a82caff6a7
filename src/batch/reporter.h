#pragma once

#include <cstdint>
#include <vector>

#include "batch/report.h"

namespace tessaline {

// Keeps a run's results and totals and says what became of each file: a
// progress line on standard error for each success (unless quiet or JSON), a
// failure line for each failure (always), and at the end the JSON report or
// the summary on standard output.
class Reporter {
 public:
  Reporter(std::int64_t fileCount, bool quiet, bool json);

  // Records the next file's result, in list order, and writes its line.
  void record(FileResult result);

  // Writes the JSON report, the summary, or nothing with `quiet`.
  void finish() const;

  // 1 when any file failed, else 0.
  int exitStatus() const { return failures_ > 0 ? 1 : 0; }

  const std::vector<FileResult>& results() const { return results_; }

 private:
  std::int64_t fileCount_;
  bool quiet_;
  bool json_;
  std::vector<FileResult> results_;
  std::int64_t originalTotal_ = 0;
  std::int64_t outputTotal_ = 0;
  std::int64_t failures_ = 0;
};

}  // namespace tessaline
