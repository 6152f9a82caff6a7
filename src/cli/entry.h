#pragma once

#include <string>

namespace tessaline {

// The process entry: parses the command line, runs the batch and ends the
// process with its status. Never returns.
[[noreturn]] int runMain(int argc, char** argv);

// Writes `message` and one line feed to standard error in one write, then
// ends the process through exitProcess.
[[noreturn]] void fail(const std::string& message, int code);

// Ends the process with `status`, having checked that everything meant for
// standard output was written: if not, "Tessaline CLI error: " and the
// system's description go to standard error and the status becomes 1 (a 2
// stays 2).
[[noreturn]] void exitProcess(int status);

}  // namespace tessaline
