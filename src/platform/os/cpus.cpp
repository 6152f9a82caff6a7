/*
 * Works out how many CPUs, how much memory and how many more threads this process may use, from
 * control-group files, resource limits, /proc and sysconf. ownGroups lists the process's groups,
 * and tightestLimit climbs from one of them to the mount folder with a reader for the file in
 * question; quotaCpus, memoryLimit and taskRoom supply those readers for both cgroup versions. A
 * limit that is absent or unreadable is an empty optional, not zero, so it drops out when the
 * smallest is taken. Nothing is cached: each call reads the system again.
 */
#include "platform/os/cpus.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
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
    // A line is id:controllers:path. "4:cpu,cpuacct:/job" gives ("cpu,cpuacct", "/job") and
    // "0::/job" gives ("", "/job"). The path runs to the end of the line, so colons inside it are
    // kept.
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
    // stod skips leading blanks and stops after the number, so "\t  149544 kB" gives 149544. Text
    // without a number, such as "max", throws and gives nothing.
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
    // For "/a/b" this reads the folders /a/b, /a and the mount itself, as the end is tested after
    // the read. Limits of 4, none and 2 give 2: a level without a limit does not stop the climb.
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
    // Whole items are compared, so "cpuset" does not pass for "cpu".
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
        // The quota is CPU time per period, so "50000 100000" is half a CPU.
        return *q / *p;
      });
      // A system can list v1 and v2 lines together, so a hierarchy without a quota leaves the
      // search to the next line.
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

// Bytes allowed by the cgroup memory limit of this name ("memory.max" or
// "memory.high"), or nothing when there is none. Cgroup v1 has only the one
// hard limit, memory.limit_in_bytes.
std::optional<double> memoryLimit(const std::string& file) {
  for (const auto& [controllers, group] : ownGroups()) {
    std::optional<double> limit;
    if (controllers.empty()) {
      limit = tightestLimit("/sys/fs/cgroup", group, [&file](const std::string& folder) -> std::optional<double> {
        const auto line = firstLine(folder + "/" + file);  // "max" or bytes
        return line && *line != "max" ? number(*line) : std::nullopt;
      });
    } else if (file == "memory.max" && hasController(controllers, "memory")) {
      // Memory and swap together (memsw) is never below memory alone, but
      // the smaller of the two holds wherever either is set.
      limit = tightestLimit("/sys/fs/cgroup/memory", group, [](const std::string& folder) -> std::optional<double> {
        std::optional<double> tightest;
        for (const char* name : {"/memory.limit_in_bytes", "/memory.memsw.limit_in_bytes"}) {
          const auto line = firstLine(folder + name);
          const auto value = line ? number(*line) : std::nullopt;
          // An unset v1 limit reads as a huge number, not a word, and so counts as a value here;
          // the minimum with physical memory in usableMemoryBytes drops it.
          if (value) tightest = tightest ? std::min(*tightest, *value) : *value;
        }
        return tightest;
      });
    }
    if (limit) return limit;
  }
  return std::nullopt;
}

std::optional<std::int64_t> bytes(std::optional<double> value) {
  if (!value) return std::nullopt;
  // Clamped before the cast, since converting a double outside the range of int64_t is undefined;
  // 9e18 lies just below 2^63.
  return static_cast<std::int64_t>(std::clamp(*value, 0.0, 9e18));
}

// Tasks a pids group folder may still start: pids.max less pids.current.
std::optional<double> pidsRoom(const std::string& folder) {
  const auto limit = firstLine(folder + "/pids.max");  // "max" or a count
  const auto current = firstLine(folder + "/pids.current");
  if (!limit || *limit == "max" || !current) return std::nullopt;
  const auto max = number(*limit);
  const auto held = number(*current);
  if (!max || !held) return std::nullopt;
  // A group can hold more tasks than its limit when the limit was lowered later: 100 less 120
  // counts as 0.
  return std::max(*max - *held, 0.0);
}

std::optional<std::int64_t> resourceLimit(int resource) {
  rlimit limit{};
  if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  // rlim_t is unsigned, and the cap at 2^62 keeps the value positive in an int64_t.
  return static_cast<std::int64_t>(std::min<rlim_t>(limit.rlim_cur, rlim_t{1} << 62));
}

}  // namespace

int usableCpuCount() {
  int cpus = 0;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) cpus = CPU_COUNT(&set);
  // Stands in when the affinity call fails, as it does where the kernel's CPU mask is larger than
  // cpu_set_t.
  if (cpus < 1) cpus = static_cast<int>(std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN)));
  // Rounded up, so a quota of 2.5 allows 3 CPUs and one of 0.5 still allows 1.
  if (const auto quota = quotaCpus()) cpus = std::min(cpus, static_cast<int>(std::ceil(*quota)));
  return std::max(cpus, 1);
}

std::int64_t usableMemoryBytes() {
  double bytes = static_cast<double>(::sysconf(_SC_PHYS_PAGES)) * static_cast<double>(::sysconf(_SC_PAGESIZE));
  if (const auto limit = memoryLimit("memory.max")) bytes = std::min(bytes, *limit);
  return static_cast<std::int64_t>(std::max(bytes, 0.0));
}

MemoryLimits memoryLimits() {
  MemoryLimits limits;
  limits.physical = static_cast<std::int64_t>(std::max(0L, ::sysconf(_SC_PHYS_PAGES))) * ::sysconf(_SC_PAGESIZE);
  limits.groupMax = bytes(memoryLimit("memory.max"));
  limits.groupHigh = bytes(memoryLimit("memory.high"));
  limits.addressSpace = resourceLimit(RLIMIT_AS);
  limits.data = resourceLimit(RLIMIT_DATA);
  return limits;
}

MemoryInUse memoryInUse() {
  MemoryInUse inUse;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // "VmSize:\t  149544 kB"
    std::int64_t* field = line.starts_with("VmRSS:")    ? &inUse.resident
                          : line.starts_with("VmSize:") ? &inUse.addressSpace
                          : line.starts_with("VmData:") ? &inUse.data
                                                        : nullptr;
    if (!field) continue;
    // The kernel's kB are units of 1024 bytes: 149544 kB is 153,133,056 bytes. A value that cannot
    // be parsed leaves the field as it was.
    if (const auto kilobytes = number(line.substr(line.find(':') + 1))) *field = bytes(*kilobytes * 1024).value_or(0);
  }
  return inUse;
}

std::optional<std::int64_t> taskRoom() {
  std::optional<double> room;
  const auto tighten = [&room](std::optional<double> value) {
    if (value) room = room ? std::min(*room, *value) : *value;
  };
  // Unlike quotaCpus, this does not stop at the first limit found: the group limits and the user's
  // limit hold at the same time, so the smallest room counts.
  for (const auto& [controllers, group] : ownGroups()) {
    if (controllers.empty()) {
      tighten(tightestLimit("/sys/fs/cgroup", group, pidsRoom));
    } else if (hasController(controllers, "pids")) {
      tighten(tightestLimit("/sys/fs/cgroup/pids", group, pidsRoom));
    }
  }
  // The kernel does not hold a privileged process to RLIMIT_NPROC.
  if (::geteuid() != 0) {
    if (const auto limit = resourceLimit(RLIMIT_NPROC)) {
      // Stays 1, for the calling thread, when no count can be read. A limit of 100 with 12 threads
      // running leaves 88.
      std::int64_t threads = 1;
      std::ifstream status("/proc/self/status");
      for (std::string line; std::getline(status, line);) {
        if (line.starts_with("Threads:")) threads = bytes(number(line.substr(8))).value_or(1);
      }
      tighten(static_cast<double>(*limit - threads));
    }
  }
  if (!room) return std::nullopt;
  // A limit already exceeded gives a negative difference, which is reported as no room.
  return static_cast<std::int64_t>(std::max(*room, 0.0));
}

std::int64_t threadStackBytes() {
  pthread_attr_t attributes;
  std::size_t size = 0;
  if (::pthread_getattr_default_np(&attributes) == 0) {
    ::pthread_attr_getstacksize(&attributes, &size);
    ::pthread_attr_destroy(&attributes);
  }
  // Falls back to 8 MiB when the default attributes cannot be read or give no size.
  return size > 0 ? static_cast<std::int64_t>(size) : std::int64_t{8} << 20;
}

}  // namespace tessaline::platform
