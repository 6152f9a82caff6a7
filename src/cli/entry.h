#pragma once

#include <string>

namespace tessaline {

// The process entry: parses the command line, runs the batch and ends the
// process with its status. Never returns.
[[noreturn]] int runMain(int argc, char** argv);

// Writes `message` and one line feed to standard error in one write, then
// ends the process with `code` (standard output is flushed on the way).
[[noreturn]] void fail(const std::string& message, int code);

}  // namespace tessaline
