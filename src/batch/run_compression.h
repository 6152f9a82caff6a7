#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/output_format.h"

namespace tessaline {

// What a batch run is asked to do.
struct BatchSettings {
  std::vector<std::string> inputs;  // paths as typed
  std::optional<std::string> outputDirectory;
  OutputFormat format = OutputFormat::jpeg;
  int quality = 70;  // 1 to 100
  std::optional<std::int64_t> maxDimension;
  std::string suffix = "-tessaline";
  bool overwrite = false;
  bool json = false;
  bool quiet = false;
};

// The one usage error: the command line asks for something that can't be
// done, found by the parser or by the run's set-up before its first file.
// Reported with status 2.
class CLIError : public std::runtime_error {
 public:
  enum class Kind { usage, noInputs };

  static CLIError usage(const std::string& message) { return CLIError(Kind::usage, message); }
  static CLIError noInputs() { return CLIError(Kind::noInputs, "No image files were found."); }

  Kind kind() const { return kind_; }
  std::string errorDescription() const { return what(); }

 private:
  CLIError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  Kind kind_;
};

// A run that the system kept from setting up (the output folder could not be
// created). Reported with status 1.
class RunFailed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Runs the whole batch and returns the exit status: 0 when every file
// succeeded, 1 when any failed. Throws CLIError or RunFailed before the
// first file is touched.
int runCompression(const BatchSettings& settings);

}  // namespace tessaline
