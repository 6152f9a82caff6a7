#include "platform/os/cpus.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace tessaline::platform {
namespace {

// The control-group paths of this process: (controllers, path) per line of
// /proc/self/cgroup; cgroup v2 has one line with no controllers.
std::vector<std::pair<std::string, std::string>> ownGroups() {
  std::vector<std::pair<std::string, std::string>> groups;
  std::ifstream file("/proc/self/cgroup");
  for (std::string line; std::getline(file, line);) {
    const auto first = line.find(':');
    const auto second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    groups.emplace_back(line.substr(first + 1, second - first - 1), line.substr(second + 1));
  }
  return groups;
}

std::optional<std::string> firstLine(const std::string& path) {
  std::ifstream file(path);
  std::string line;
  if (!std::getline(file, line)) return std::nullopt;
  return line;
}

std::optional<double> number(const std::string& text) {
  try {
    std::size_t used = 0;
    const double value = std::stod(text, &used);
    return used > 0 ? std::optional(value) : std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The group's own limit file and those of the groups above it, as mounted
// here; the smallest limit holds. `read` gives a limit or nothing for one
// folder.
template <typename Read>
std::optional<double> tightestLimit(const std::string& mount, std::string group, Read read) {
  std::optional<double> tightest;
  for (;;) {
    if (const auto limit = read(mount + group)) tightest = tightest ? std::min(*tightest, *limit) : *limit;
    if (group.empty() || group == "/") break;
    const auto slash = group.rfind('/');
    group = slash == std::string::npos || slash == 0 ? std::string() : group.substr(0, slash);
  }
  return tightest;
}

bool hasController(const std::string& controllers, const std::string& name) {
  std::stringstream list(controllers);
  for (std::string item; std::getline(list, item, ',');) {
    if (item == name) return true;
  }
  return false;
}

// CPUs allowed by the CPU quota, or nothing when there is none.
std::optional<double> quotaCpus() {
  for (const auto& [controllers, group] : ownGroups()) {
    if (controllers.empty()) {
      const auto limit = tightestLimit("/sys/fs/cgroup", group, [](const std::string& folder) -> std::optional<double> {
        const auto line = firstLine(folder + "/cpu.max");  // "max 100000" or "50000 100000"
        if (!line) return std::nullopt;
        std::stringstream fields(*line);
        std::string quota, period;
        fields >> quota >> period;
        const auto q = number(quota);
        const auto p = number(period);
        if (quota == "max" || !q || !p || *p <= 0) return std::nullopt;
        return *q / *p;
      });
      if (limit) return limit;
    } else if (hasController(controllers, "cpu")) {
      for (const std::string mount : {"/sys/fs/cgroup/cpu,cpuacct", "/sys/fs/cgroup/cpu"}) {
        const auto limit = tightestLimit(mount, group, [](const std::string& folder) -> std::optional<double> {
          const auto quota = firstLine(folder + "/cpu.cfs_quota_us");
          const auto period = firstLine(folder + "/cpu.cfs_period_us");
          if (!quota || !period) return std::nullopt;
          const auto q = number(*quota);
          const auto p = number(*period);
          if (!q || !p || *q <= 0 || *p <= 0) return std::nullopt;  // -1: no quota
          return *q / *p;
        });
        if (limit) return limit;
      }
    }
  }
  return std::nullopt;
}

// Bytes allowed by the memory limit, or nothing when there is none.
std::optional<double> memoryLimit() {
  for (const auto& [controllers, group] : ownGroups()) {
    std::optional<double> limit;
    if (controllers.empty()) {
      limit = tightestLimit("/sys/fs/cgroup", group, [](const std::string& folder) -> std::optional<double> {
        const auto line = firstLine(folder + "/memory.max");  // "max" or bytes
        return line && *line != "max" ? number(*line) : std::nullopt;
      });
    } else if (hasController(controllers, "memory")) {
      limit = tightestLimit("/sys/fs/cgroup/memory", group, [](const std::string& folder) -> std::optional<double> {
        const auto line = firstLine(folder + "/memory.limit_in_bytes");
        return line ? number(*line) : std::nullopt;
      });
    }
    if (limit) return limit;
  }
  return std::nullopt;
}

}  // namespace

int usableCpuCount() {
  int cpus = 0;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) cpus = CPU_COUNT(&set);
  if (cpus < 1) cpus = static_cast<int>(std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN)));
  if (const auto quota = quotaCpus()) cpus = std::min(cpus, static_cast<int>(std::ceil(*quota)));
  return std::max(cpus, 1);
}

std::int64_t usableMemoryBytes() {
  double bytes = static_cast<double>(::sysconf(_SC_PHYS_PAGES)) * static_cast<double>(::sysconf(_SC_PAGESIZE));
  if (const auto limit = memoryLimit()) bytes = std::min(bytes, *limit);
  return static_cast<std::int64_t>(std::max(bytes, 0.0));
}

}  // namespace tessaline::platform
