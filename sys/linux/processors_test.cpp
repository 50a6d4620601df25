/*
 * Checks the processor count against the real affinity mask, and the CPU quota against made-up
 * cgroup files. The count is tried in this process and then in forked children that pin themselves
 * and answer through their exit status. The quota cases look paths up in a map, so their results
 * do not depend on the cgroups of the machine running them.
 */
#include "sys/linux/processors.h"

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace sys {
namespace {

// The first `n` processors of `from`.
cpu_set_t FirstOf(const cpu_set_t& from, int n) {
  cpu_set_t some;
  CPU_ZERO(&some);
  // Counting the bits set so far, not the index, copes with gaps: from {2, 5, 7} with n = 2 this
  // gives {2, 5}.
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
    // With one processor allowed, 2 is skipped and 1 runs twice.
    if (n > allowed) continue;
    const cpu_set_t some = FirstOf(own, n);
    const pid_t pid = fork();
    if (pid == 0) {
      if (sched_setaffinity(0, sizeof some, &some) != 0) _exit(3);
      // The child leaves through _exit so that it runs none of the exit handlers inherited from
      // the test program. Status 0 means the count matched, 1 that it did not.
      _exit(LogicalProcessors() == n ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_NE(WEXITSTATUS(status), 3) << "could not pin the child to " << n << " processors";
    EXPECT_EQ(WEXITSTATUS(status), 0) << n << " processors";
  }
}

TEST(CpuQuota, TightestQuotaRoundedUpToWholeProcessors) {
  using Files = std::map<std::string, std::string>;
  const std::string v1_mounts =
      "33 32 0:30 / /cg/cpu rw - cgroup cgroup rw,cpu,cpuacct\n"
      "42 32 0:39 / /cg/unified rw - cgroup2 cgroup2 rw\n";
  const std::string v1 = "2:cpu,cpuacct:/ci/job\n0::/\n";
  const std::string v2_mount = "42 32 0:39 / /cg rw - cgroup2 cgroup2 rw\n";
  const std::string v2 = "0::/ci/job\n";
  struct Case {
    std::string name;
    Files files;
    int want;
  };
  // The cgroup path /ci/job is joined to the mount point /cg/cpu, which gives the directory these
  // two files must be in to be found.
  const auto v1_job = [&](const std::string& quota, const std::string& period) {
    return Files{{"/proc/self/cgroup", v1},
                 {"/proc/self/mountinfo", v1_mounts},
                 {"/cg/cpu/ci/job/cpu.cfs_quota_us", quota},
                 {"/cg/cpu/ci/job/cpu.cfs_period_us", period}};
  };
  const auto v2_job = [&](const std::string& max) {
    return Files{{"/proc/self/cgroup", v2},
                 {"/proc/self/mountinfo", v2_mount},
                 {"/cg/ci/job/cpu.max", max},
                 {"/cg/cpu.max", "max 100000\n"}};
  };
  // The job's own -1 does not parse as a number and so sets no quota, leaving the parent's 300000
  // / 100000 = 3.
  Files v1_parent = v1_job("-1\n", "100000\n");
  v1_parent["/cg/cpu/ci/cpu.cfs_quota_us"] = "300000\n";
  v1_parent["/cg/cpu/ci/cpu.cfs_period_us"] = "100000\n";
  // The job's own quota is 4 processors and the parent's 2.5, which rounds up to 3; the smaller,
  // 3, wins.
  Files v1_both = v1_job("400000\n", "100000\n");
  v1_both["/cg/cpu/ci/cpu.cfs_quota_us"] = "250000\n";
  v1_both["/cg/cpu/ci/cpu.cfs_period_us"] = "100000\n";
  // Reading the v2 file would give 100000 / 50000 = 2, so the expected 0 shows that it was left
  // out.
  Files hybrid = v1_job("-1\n", "100000\n");
  hybrid["/cg/unified/cpu.max"] = "100000 50000\n";
  const std::vector<Case> cases = {
      {"nothing readable", {}, 0},
      {"v1 without a quota", v1_job("-1\n", "100000\n"), 0},
      {"v1, two processors", v1_job("200000\n", "100000\n"), 2},
      {"v1, one and a half rounds up", v1_job("150000\n", "100000\n"), 2},
      {"v1, a tenth is still one", v1_job("10000\n", "100000\n"), 1},
      {"v1, a zero period is no quota", v1_job("200000\n", "0\n"), 0},
      {"v1, a malformed quota is no quota", v1_job("lots\n", "100000\n"), 0},
      {"v1, the period missing",
       Files{{"/proc/self/cgroup", v1},
             {"/proc/self/mountinfo", v1_mounts},
             {"/cg/cpu/ci/job/cpu.cfs_quota_us", "200000\n"}},
       0},
      {"v1, a parent's quota applies", v1_parent, 3},
      {"v1, the tighter of own and parent", v1_both, 3},
      // A controller is in one hierarchy: where v1 carries cpu, v2 has none of it.
      {"hybrid, v2 not looked at where v1 carries cpu", hybrid, 0},
      {"v2 without a quota", v2_job("max 100000\n"), 0},
      {"v2, two and a half", v2_job("250000 100000\n"), 3},
      {"v2, exactly one", v2_job("100000 100000\n"), 1},
      {"v2, malformed", v2_job("200000\n"), 0},
  };
  for (const Case& c : cases) {
    // A path missing from the map reads as a file that cannot be read, which sets no quota.
    const FileReader read = [&c](const std::string& path) -> std::optional<std::string> {
      const auto it = c.files.find(path);
      if (it == c.files.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(CpuQuotaWith(read), c.want) << c.name;
  }
}

}  // namespace
}  // namespace sys
