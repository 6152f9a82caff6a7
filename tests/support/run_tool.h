#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tessaline::testing {

struct ToolResult {
  int status = -1;        // exit status, or 128 + signal number
  std::string out;        // standard output
  std::string err;        // standard error
};

// Runs the built tessaline binary with `arguments` in `workingDirectory`, no
// standard input, and waits for it. `environment` entries ("NAME=value") are
// added to the inherited environment.
ToolResult runTool(const std::vector<std::string>& arguments,
                   const std::filesystem::path& workingDirectory = std::filesystem::current_path(),
                   const std::vector<std::string>& environment = {});

std::filesystem::path toolBinary();
std::filesystem::path testData(const std::string& name);
// The shared image corpus, or an empty path when it is not on this machine.
std::filesystem::path corpusDir();

}  // namespace tessaline::testing
