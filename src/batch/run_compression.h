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

// A run refused at set-up, before its first file: the command line asked for
// something that can't be done. The caller reports it as a usage error.
class RunRefused : public std::runtime_error {
 public:
  enum class Kind { noInputs, usage };

  // No image file was collected; the caller words it.
  static RunRefused noInputs() { return RunRefused(Kind::noInputs, "no image files"); }
  static RunRefused usage(const std::string& message) { return RunRefused(Kind::usage, message); }

  Kind kind() const { return kind_; }

 private:
  RunRefused(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  Kind kind_;
};

// Runs the whole batch and returns the exit status: 0 when every file
// succeeded, 1 when any failed. Throws RunRefused, or a platform error when
// the output folder cannot be created, before the first file is touched.
int runCompression(const BatchSettings& settings);

}  // namespace tessaline
