#pragma once

#include <cstdint>
#include <optional>

namespace tessaline::platform {

// The number of CPUs this process may run on: those of its affinity mask,
// fewer when a cgroup CPU quota (cgroup v2 cpu.max, or v1 cfs quota) allows
// less time than that, rounded up; at least 1.
int usableCpuCount();

// The memory this process may use: the machine's physical memory, or less
// when a cgroup memory limit is set.
std::int64_t usableMemoryBytes();

// Every limit on the memory of this process; one that is not set is empty.
struct MemoryLimits {
  std::int64_t physical = 0;                 // the machine's memory
  std::optional<std::int64_t> groupMax;      // cgroup memory.max (v1: memory.limit_in_bytes)
  std::optional<std::int64_t> groupHigh;     // cgroup v2 memory.high
  std::optional<std::int64_t> addressSpace;  // RLIMIT_AS
  std::optional<std::int64_t> data;          // RLIMIT_DATA
};
MemoryLimits memoryLimits();

// What this process holds now, in the terms of those limits: resident
// memory (the cgroup and physical memory), address space (RLIMIT_AS) and
// private writable memory (RLIMIT_DATA).
struct MemoryInUse {
  std::int64_t resident = 0;
  std::int64_t addressSpace = 0;
  std::int64_t data = 0;
};
MemoryInUse memoryInUse();

// How many more tasks (threads) this process may start under its pids
// cgroup (v2 pids.max, v1 the pids controller's pids.max, less the tasks the
// group and the groups above it hold now) and, for an unprivileged user,
// RLIMIT_NPROC (less this process's own threads: the user's other processes
// count too, so this is an upper bound); nothing when neither is set.
std::optional<std::int64_t> taskRoom();

// The stack that each new thread reserves: the stack size limit, or glibc's
// default when it is unlimited.
std::int64_t threadStackBytes();

}  // namespace tessaline::platform
