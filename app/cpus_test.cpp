#include "app/cpus.h"

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace app {
namespace {

// The first `n` processors of `from`.
cpu_set_t FirstOf(const cpu_set_t& from, int n) {
  cpu_set_t some;
  CPU_ZERO(&some);
  for (std::size_t c = 0; c < CPU_SETSIZE && CPU_COUNT(&some) < n; ++c) {
    if (CPU_ISSET(c, &from)) CPU_SET(c, &some);
  }
  return some;
}

TEST(LogicalProcessors, FollowsTheAffinitySet) {
  cpu_set_t own;
  ASSERT_EQ(sched_getaffinity(0, sizeof own, &own), 0);
  const int allowed = CPU_COUNT(&own);
  EXPECT_EQ(LogicalProcessors(), allowed);

  // In a child pinned, as `taskset -c` would, to some of the processors this process
  // may use (which need not include processor 0). A failed pin fails the test.
  for (const int n : {1, 2, allowed}) {
    if (n > allowed) continue;
    const cpu_set_t some = FirstOf(own, n);
    const pid_t pid = fork();
    if (pid == 0) {
      if (sched_setaffinity(0, sizeof some, &some) != 0) _exit(3);
      _exit(LogicalProcessors() == n ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_NE(WEXITSTATUS(status), 3) << "could not pin the child to " << n << " processors";
    EXPECT_EQ(WEXITSTATUS(status), 0) << n << " processors";
  }
}

}  // namespace
}  // namespace app
