#pragma once

// Running the tool under the limits a process can be given: ulimit lines, or
// a memory cgroup of its own. The heavy tests' helpers.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/run_tool.h"

namespace tessaline::testing {

// What a run gave each file, in list order: "done", or its failure's text.
struct Outcome {
  int status = -1;
  std::vector<std::string> files;
  std::string err;
};

// The outcome of a run with --json.
Outcome outcomeOf(const ToolResult& result);

// Runs the tool through `sh -c` with `setup` run first (ulimit lines, or
// joining a cgroup), on the CPUs `cpus` names ("" for every CPU).
Outcome runLimited(const std::string& setup, const std::string& cpus, const std::vector<std::string>& arguments,
                   const std::filesystem::path& folder);

// A memory cgroup of its own for each run, under this process's: cgroup v2
// (memory.max) or the v1 memory hierarchy (memory.limit_in_bytes), or a
// systemd scope. Empty when the machine allows none of them.
class MemoryGroup {
 public:
  explicit MemoryGroup(std::int64_t bytes);
  ~MemoryGroup();
  MemoryGroup(const MemoryGroup&) = delete;
  MemoryGroup& operator=(const MemoryGroup&) = delete;

  bool made() const { return made_; }
  // The most memory the group's processes have held, where the cgroup tells
  // (memory.peak, memory.max_usage_in_bytes); nothing for a systemd scope.
  std::optional<std::int64_t> peakBytes() const;

  Outcome run(const std::string& cpus, const std::vector<std::string>& arguments,
              const std::filesystem::path& folder) const;

 private:
  bool tryMake(const std::filesystem::path& parent, const std::string& name, const std::string& limitFile,
               std::int64_t bytes);

  std::filesystem::path folder_;
  std::string setup_;
  std::vector<std::string> prefix_;
  bool made_ = false;
};

}  // namespace tessaline::testing
