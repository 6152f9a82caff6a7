#pragma once

#include "cli/options.h"

namespace tessaline {

// Runs the whole batch and returns the exit status: 0 when every file
// succeeded, 1 when any failed. Throws CLIError, or a platform error when the
// output folder cannot be created, before the first file is touched.
int runCompression(const Options& options);

}  // namespace tessaline
