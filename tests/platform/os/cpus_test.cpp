// The CPUs and memory a process may use, as the run sizes its work by them.
#include "platform/os/cpus.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tessaline {
namespace {

TEST(UsableCpus, FollowTheAffinityMask) {
  cpu_set_t own;
  CPU_ZERO(&own);
  ASSERT_EQ(::sched_getaffinity(0, sizeof own, &own), 0);
  EXPECT_LE(platform::usableCpuCount(), CPU_COUNT(&own));
  EXPECT_GE(platform::usableCpuCount(), 1);

  // In a child pinned to its first CPU, as `taskset -c 0` would.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &own)) {
        CPU_SET(cpu, &one);
        break;
      }
    }
    if (::sched_setaffinity(0, sizeof one, &one) != 0) ::_exit(2);
    ::_exit(platform::usableCpuCount() == 1 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a process pinned to one CPU counted more";
}

TEST(UsableMemory, IsSomethingAndNoMoreThanTheMachineHas) {
  const double physical = static_cast<double>(::sysconf(_SC_PHYS_PAGES)) * static_cast<double>(::sysconf(_SC_PAGESIZE));
  EXPECT_GT(platform::usableMemoryBytes(), 0);
  EXPECT_LE(static_cast<double>(platform::usableMemoryBytes()), physical);
}

}  // namespace
}  // namespace tessaline
