#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tessaline::testing {

struct ToolResult {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs the built tessaline binary with `arguments` in `workingDirectory`, no
// standard input, and waits for it. `environment` entries ("NAME=value") are
// added to the inherited environment.
ToolResult runTool(const std::vector<std::string>& arguments,
                   const std::filesystem::path& workingDirectory = std::filesystem::current_path(),
                   const std::vector<std::string>& environment = {});

// Runs `arguments` (the program first, looked up in PATH when it names no
// folder) like runTool.
ToolResult runCommand(const std::vector<std::string>& arguments, const std::filesystem::path& workingDirectory,
                      const std::vector<std::string>& environment = {});

// Starts `arguments` (the program first, looked up in PATH when it names no
// folder) in `workingDirectory` with no standard input and the two output
// streams sent to files; `environment` entries ("NAME=value") replace
// inherited ones of the same name. Returns the process id.
pid_t startCommand(const std::vector<std::string>& arguments, const std::filesystem::path& workingDirectory,
                   const std::filesystem::path& outPath, const std::filesystem::path& errPath,
                   const std::vector<std::string>& environment = {});

// Waits for `pid`; its exit status, or 128 + the signal that ended it.
int waitForExit(pid_t pid);

// The built tessaline binary, or the one that TESSALINE_TOOL names.
std::filesystem::path toolBinary();
std::filesystem::path testData(const std::string& name);
// The shared image corpus, or an empty path when it is not on this machine.
std::filesystem::path corpusDir();

}  // namespace tessaline::testing
