#pragma once

#include <cstdint>

namespace tessaline::platform {

// The number of CPUs this process may run on: those of its affinity mask,
// fewer when a cgroup CPU quota (cgroup v2 cpu.max, or v1 cfs quota) allows
// less time than that, rounded up; at least 1.
int usableCpuCount();

// The memory this process may use: the machine's physical memory, or less
// when a cgroup memory limit is set.
std::int64_t usableMemoryBytes();

}  // namespace tessaline::platform
