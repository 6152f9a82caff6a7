/*
 * Runs the tool under CPU and memory limits and reduces its JSON report to one text per file. The
 * constructor of MemoryGroup tries a cgroup folder first and falls back to a systemd scope; the
 * choice is stored as a shell setup line or a command prefix, and run() picks its route from
 * whether the prefix is empty. Check made() before relying on the limit, since with neither in
 * place run() still starts the tool, unlimited.
 */
#include "support/memory_group.h"

#include <unistd.h>

#include <nlohmann/json.hpp>

#include <fstream>

#include "support/temp_dir.h"

namespace tessaline::testing {

namespace fs = std::filesystem;

Outcome outcomeOf(const ToolResult& result) {
  Outcome outcome{result.status, {}, result.err};
  // Parsing without exceptions turns output cut short by a limit into a discarded value, which is
  // no array, so files stays empty while status and err still tell what happened.
  const auto report = nlohmann::json::parse(result.out, nullptr, false);
  if (report.is_array()) {
    for (const auto& entry : report) outcome.files.push_back(entry.value("error", "done"));
  }
  return outcome;
}

Outcome runLimited(const std::string& setup, const std::string& cpus, const std::vector<std::string>& arguments,
                   const fs::path& folder) {
  std::vector<std::string> command;
  if (!cpus.empty()) command = {"taskset", "-c", cpus};
  // The word after the script becomes $0 and the tool becomes the first of "$@", so arguments need
  // no quoting. exec keeps the shell's process, and with it the limits, and makes the tool's exit
  // status the one reported.
  command.insert(command.end(), {"sh", "-c", setup + "\nexec \"$@\"", "limited", toolBinary().string()});
  command.insert(command.end(), arguments.begin(), arguments.end());
  return outcomeOf(runCommand(command, folder));
}

MemoryGroup::MemoryGroup(std::int64_t bytes) {
  const std::string name = "tessaline-test-" + std::to_string(::getpid());
  std::ifstream own("/proc/self/cgroup");
  // Lines read id:controllers:path. "0::/a" gives empty controllers and path "/a", the v2 form;
  // "4:memory:/a" gives "memory" and selects the v1 hierarchy.
  for (std::string line; std::getline(own, line);) {
    const auto first = line.find(':');
    const auto second = line.find(':', first + 1);
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string path = line.substr(second + 1);
    if (controllers.empty() && tryMake("/sys/fs/cgroup" + path, name, "memory.max", bytes)) return;
    if (controllers == "memory" && tryMake("/sys/fs/cgroup/memory" + path, name, "memory.limit_in_bytes", bytes)) {
      return;
    }
  }
  TempDir probe;
  // A trial run of `true` shows whether scopes can be started here before the prefix is adopted.
  const auto scope = runCommand({"systemd-run", "--quiet", "--scope", "-p", "MemoryMax=64M", "true"}, probe.path());
  if (scope.status == 0) {
    setup_ = "";
    prefix_ = {"systemd-run", "--quiet", "--scope", "-p", "MemoryMax=" + std::to_string(bytes)};
    made_ = true;
  }
}

MemoryGroup::~MemoryGroup() {
  std::error_code ignored;
  // A cgroup folder goes away by removing the folder alone; its control files cannot be deleted
  // one by one.
  if (!folder_.empty()) fs::remove(folder_, ignored);
}

Outcome MemoryGroup::run(const std::string& cpus, const std::vector<std::string>& arguments,
                         const fs::path& folder) const {
  if (prefix_.empty()) return runLimited(setup_, cpus, arguments, folder);
  std::vector<std::string> command = prefix_;
  if (!cpus.empty()) command.insert(command.end(), {"taskset", "-c", cpus});
  command.push_back(toolBinary().string());
  command.insert(command.end(), arguments.begin(), arguments.end());
  return outcomeOf(runCommand(command, folder));
}

std::optional<std::int64_t> MemoryGroup::peakBytes() const {
  for (const char* file : {"memory.peak", "memory.max_usage_in_bytes"}) {
    std::ifstream in(folder_ / file);
    std::int64_t bytes = 0;
    // Without the check on folder_, a systemd scope would look for these names in the current
    // folder. A file that cannot be opened just leads to the next name.
    if (!folder_.empty() && in >> bytes) return bytes;
  }
  return std::nullopt;
}

bool MemoryGroup::tryMake(const fs::path& parent, const std::string& name, const std::string& limitFile,
                          std::int64_t bytes) {
  std::error_code error;
  const fs::path folder = parent / name;
  // An existing folder also gives false, so the group never takes over, or later removes, a folder
  // it did not create.
  if (!fs::create_directory(folder, error) || error) return false;
  // A real cgroup folder comes with its files; a plain folder (a tmpfs
  // where cgroup v2 would be mounted) does not.
  bool made = fs::exists(folder / "cgroup.procs") && fs::exists(folder / limitFile);
  if (made) {
    std::ofstream limit(folder / limitFile);
    // The kernel accepts or refuses the limit at the write itself, so the flush must come before
    // the stream is tested.
    limit << bytes << std::flush;
    made = static_cast<bool>(limit);
  }
  if (!made) {
    fs::remove(folder, error);
    return false;
  }
  folder_ = folder;
  // The shell joins the group before exec, so the tool's memory is counted from its start. If
  // joining fails, status 125 is returned and the tool does not run unlimited.
  setup_ = "echo $$ > '" + (folder / "cgroup.procs").string() + "' || exit 125";
  made_ = true;
  return true;
}

}  // namespace tessaline::testing
