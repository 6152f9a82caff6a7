#pragma once

#include <exception>
#include <string>

#include "engine/output_format.h"

namespace tessaline {

// What ended one file's trip through the pipeline. Caught and recorded by the
// batch run; never ends the run.
class CompressionError : public std::exception {
 public:
  enum class Kind {
    unreadable,
    unsupportedOutput,
    writeFailed,
    imageTooLarge,
    renderFailed,
    encodingFailed,
    threadsUnavailable
  };

  static CompressionError unreadable(std::string fileName);
  static CompressionError unsupportedOutput(OutputFormat format);
  static CompressionError writeFailed(std::string description);
  static CompressionError imageTooLarge();
  static CompressionError renderFailed();
  static CompressionError encodingFailed();
  // The system would not start a thread that the work needs (a task limit
  // reached): nothing is wrong with the file.
  static CompressionError threadsUnavailable();

  Kind kind() const { return kind_; }
  // The message a user sees, in the failure line and in the JSON report.
  const std::string& errorDescription() const { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  CompressionError(Kind kind, std::string description) : kind_(kind), description_(std::move(description)) {}
  Kind kind_;
  std::string description_;
};

}  // namespace tessaline
