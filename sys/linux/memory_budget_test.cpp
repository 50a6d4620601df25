/*
 * Checks the memory arithmetic against invented machines, so that the expected figures don't
 * depend on the host, and ends with one test on the real system. Build turns a Machine into a
 * table from path to text, Table wraps that as a FileReader, and MemoryBudgetWith finds its
 * mounts, limits and usage through it alone. Fixtures are written in MiB: Mib and the stat helpers
 * turn them into bytes, Build turns them into KiB for Meminfo. MachineRoom, FreeSwap and
 * RoomWithin take plain values and need no table.
 */
#include "sys/linux/memory_budget.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace sys {
namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

using Files = std::map<std::string, std::string>;

// The reader keeps a reference to `files`, not a copy, so it must not be used after the map is
// gone. A path missing from the table behaves as an unreadable file, whereas an empty text is a
// file that was read.
FileReader Table(const Files& files) {
  return [&files](const std::string& path) -> std::optional<std::string> {
    const auto it = files.find(path);
    if (it == files.end()) return std::nullopt;
    return it->second;
  };
}

// Takes KiB, the unit of /proc/meminfo. MemFree and MemTotal are fixed at other values than
// MemAvailable, so a parser that picks the wrong line gives a wrong sum.
std::string Meminfo(std::uint64_t available_kib, std::uint64_t swap_free_kib) {
  return "MemTotal:       24680672 kB\nMemFree:        20853316 kB\nMemAvailable:   " +
         std::to_string(available_kib) + " kB\nSwapTotal:      " + std::to_string(swap_free_kib) +
         " kB\nSwapFree:       " + std::to_string(swap_free_kib) + " kB\n";
}

TEST(MemoryBudget, MachineRoomIsAvailableMemoryPlusFreeSwap) {
  struct Case {
    std::string meminfo;
    std::uint64_t room, swap;
  };
  // Each text goes through both functions, which shows that they fail apart: without MemAvailable
  // the room is kUnlimited, yet 5 kB of SwapFree still reads as 5 * 1024 = 5120. In the second
  // case 1024 kB and 2048 kB make 1 + 2 = 3 MiB.
  const std::vector<Case> cases = {
      {Meminfo(1024, 0), kMiB, 0},
      {Meminfo(1024, 2048), 3 * kMiB, 2 * kMiB},
      {"MemTotal: 100 kB\nSwapFree: 5 kB\n", kUnlimited, 5120},  // no MemAvailable
      {"MemAvailable: lots\n", kUnlimited, 0},
      {"MemAvailable: 12\n", kUnlimited, 0},  // no unit
      {"MemAvailable: kB\n", kUnlimited, 0},
      {"HugeMemAvailable: 7 kB\n", kUnlimited, 0},
      {"MemAvailable: 18446744073709551615 kB\n", kUnlimited, 0},  // overflows in bytes
      {"", kUnlimited, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MachineRoom(c.meminfo), c.room) << c.meminfo;
    EXPECT_EQ(FreeSwap(c.meminfo), c.swap) << c.meminfo;
  }
}

// A fake machine: /proc files plus the named cgroup files, in MiB.
struct Machine {
  std::string proc_cgroup;
  std::string mountinfo;
  std::uint64_t available = 20000, swap = 0;  // MiB
  Files cgroup_files{};

  // The three /proc entries are set last and so replace any of the same name in `cgroup_files`. An
  // empty `mountinfo` still yields a file that reads successfully, with no mounts in it.
  Files Build() const {
    Files f = cgroup_files;
    f["/proc/self/cgroup"] = proc_cgroup;
    f["/proc/self/mountinfo"] = mountinfo;
    f["/proc/meminfo"] = Meminfo(available * 1024, swap * 1024);
    return f;
  }
};

std::string Mib(std::uint64_t n) { return std::to_string(n * kMiB) + "\n"; }

std::string V1Stat(std::uint64_t active_file, std::uint64_t inactive_file) {
  // The local figures come first and differ, to show the hierarchical ones are used.
  return "cache 1\nactive_file 1\ninactive_file 1\ntotal_cache 9\ntotal_active_file " +
         std::to_string(active_file * kMiB) + "\ntotal_inactive_file " +
         std::to_string(inactive_file * kMiB) + "\n";
}

// The `file` figure is a decoy of about 95 MiB: counting it as reclaimable, instead of the two
// list figures, would change the room expected of the v2 cases.
std::string V2Stat(std::uint64_t active_file, std::uint64_t inactive_file) {
  return "anon 5\nfile 99999999\nshmem 0\nactive_file " + std::to_string(active_file * kMiB) +
         "\ninactive_file " + std::to_string(inactive_file * kMiB) + "\n";
}

const char kV1Mount[] = "36 32 0:33 / /cg/memory rw - cgroup cgroup rw,memory\n";
const char kV2Mount[] = "42 32 0:39 / /cg/unified rw - cgroup2 cgroup2 rw\n";
// A v1 limit file has no word for "unlimited"; it holds a huge number instead, here the largest
// signed 64-bit value rounded down to a 4 KiB page.
const char kV1NoLimit[] = "9223372036854771712\n";

// The limit, usage and page cache files of a v1 or v2 cgroup at `dir`, figures in
// MiB; the cache is split between the active and the inactive list.
Files V1(const std::string& dir, const std::string& limit, std::uint64_t usage,
         std::uint64_t cache) {
  // Subtracting the third from the whole keeps the sum exact when it doesn't divide: 10 MiB
  // becomes 3 active and 7 inactive. With both parts nonzero, a reader that counted just one list
  // would be caught.
  return {{dir + "/memory.limit_in_bytes", limit},
          {dir + "/memory.usage_in_bytes", Mib(usage)},
          {dir + "/memory.stat", V1Stat(cache / 3, cache - cache / 3)}};
}

Files V2(const std::string& dir, const std::string& limit, std::uint64_t usage,
         std::uint64_t cache) {
  return {{dir + "/memory.max", limit},
          {dir + "/memory.current", Mib(usage)},
          {dir + "/memory.stat", V2Stat(cache / 3, cache - cache / 3)}};
}

// On a path present in both, the entry of `a` stays, since map::insert doesn't overwrite. To
// override a file of V1 or V2, the replacement must stand on the left.
Files operator+(Files a, const Files& b) {
  a.insert(b.begin(), b.end());
  return a;
}

TEST(MemoryBudget, TightestLimitLessWhatCannotBeReclaimed) {
  struct Case {
    std::string name;
    Machine m;
    std::uint64_t want;  // MiB, or kUnlimited
  };
  // A hybrid layout: the memory controller is on v1 at /job/run, while the v2 entry points at the
  // root of its own mount. The v1 cases therefore also look for v2 files, which are absent, and so
  // set no limit, except in the hybrid case.
  const std::string v1 = "4:memory:/job/run\n0::/\n";
  const std::string v1_mounts = std::string(kV1Mount) + kV2Mount;
  const std::string run = "/cg/memory/job/run", job = "/cg/memory/job", root = "/cg/memory";
  const std::string v2 = "0::/svc\n", svc = "/cg/unified/svc", v2_root = "/cg/unified";
  // Leaves 300 - 120 = 180 MiB of memory and swap together, between the 156 MiB that the plain
  // limit leaves and the 1156 MiB it would leave with all free swap added, so each of the three
  // outcomes is distinguishable.
  const Files memsw = {{run + "/memory.memsw.limit_in_bytes", Mib(300)},
                       {run + "/memory.memsw.usage_in_bytes", Mib(120)}};
  const Files svc_256 = V2(svc, Mib(256), 100, 0);
  // The nested Machine values follow the order of its fields: cgroup text, mounts, available,
  // swap, files. In the ancestor case the run's own cgroup has 256 MiB left but its parent only
  // 512 - (490 - 10) = 32, so 32 wins. With v2 swap limited, 64 - 16 = 48 MiB may be swapped
  // although 1000 are free. Cache above usage must count as zero in use, as an unsigned 50 - 60
  // would wrap.
  const std::vector<Case> cases = {
      {"no cgroup mounted: the machine", {v1, "", 3000}, 3000},
      {"the machine with free swap", {v1, "", 3000, 1000}, 4000},
      {"v1: the limit less what is in use; page cache is reclaimable",
       {v1, v1_mounts, 20000, 0, V1(run, Mib(256), 200, 150)},
       256 - 50},
      {"v1: an ancestor with less room is tighter",
       {v1, v1_mounts, 20000, 0,
        V1(run, Mib(256), 0, 0) + V1(job, Mib(512), 490, 10) + V1(root, kV1NoLimit, 15000, 0)},
       512 - 480},
      {"v1: no limit anywhere leaves the machine",
       {v1, v1_mounts, 3000, 0, V1(run, kV1NoLimit, 9000, 0)},
       3000},
      {"v1 without swap: the memory and swap limit changes nothing",
       {v1, v1_mounts, 20000, 0, V1(run, Mib(256), 100, 0) + memsw},
       156},
      {"v1 with swap: up to the memory and swap limit",
       {v1, v1_mounts, 20000, 1000, V1(run, Mib(256), 100, 0) + memsw},
       300 - 120},
      {"v1 with swap and no memory and swap limit: all free swap",
       {v1, v1_mounts, 20000, 1000,
        V1(run, Mib(256), 100, 0) + Files{{run + "/memory.memsw.limit_in_bytes", kV1NoLimit}}},
       156 + 1000},
      {"v2: memory.max less what is in use but page cache",
       {v2, kV2Mount, 20000, 0, V2(svc, Mib(256), 100, 60)},
       256 - 40},
      {"v2 with swap limited",
       {v2, kV2Mount, 20000, 1000,
        svc_256 +
            Files{{svc + "/memory.swap.max", Mib(64)}, {svc + "/memory.swap.current", Mib(16)}}},
       156 + 48},
      {"v2 with swap forbidden",
       {v2, kV2Mount, 20000, 1000, svc_256 + Files{{svc + "/memory.swap.max", "0\n"}}},
       156},
      {"v2 with swap unlimited: free swap counts",
       {v2, kV2Mount, 20000, 1000, svc_256 + Files{{svc + "/memory.swap.max", "max\n"}}},
       156 + 1000},
      {"v2 max is no limit", {v2, kV2Mount, 3000, 0, V2(svc, "max\n", 100, 0)}, 3000},
      {"a namespace: the own cgroup is the mount's root and has a limit",
       {"0::/\n", kV2Mount, 20000, 0, V2(v2_root, Mib(128), 10, 2)},
       128 - 8},
      {"hybrid: a v2 limit counts beside an unlimited v1 one",
       {v1, v1_mounts, 20000, 0, V1(run, kV1NoLimit, 0, 0) + V2(v2_root, Mib(300), 0, 0)},
       300},
      {"the machine is tighter than the cgroup", {v2, kV2Mount, 100, 0, svc_256}, 100},
      {"a malformed limit is no limit", {v2, kV2Mount, 3000, 0, V2(svc, "256M\n", 0, 0)}, 3000},
      {"an unreadable usage counts nothing in use",
       {v2, kV2Mount, 20000, 0,
        Files{{svc + "/memory.max", Mib(256)}, {svc + "/memory.stat", V2Stat(0, 0)}}},
       256},
      {"an unreadable or malformed stat counts nothing in use",
       {v2, kV2Mount, 20000, 0,
        Files{{svc + "/memory.max", Mib(256)},
              {svc + "/memory.current", Mib(200)},
              {svc + "/memory.stat", "active_file 1\n"}}},
       256},
      {"more page cache than usage (read at different moments)",
       {v2, kV2Mount, 20000, 0, V2(svc, Mib(256), 50, 60)},
       256},
      {"usage over the limit leaves no room",
       {v2, kV2Mount, 20000, 0, V2(svc, Mib(256), 300, 0)},
       0},
  };
  const Files none;
  EXPECT_EQ(MemoryBudgetWith(Table(none)), kUnlimited) << "nothing readable";
  for (const Case& c : cases) {
    const Files files = c.m.Build();
    // kUnlimited is passed through unscaled, because multiplying it by kMiB would wrap to a
    // different number.
    const std::uint64_t want = c.want == kUnlimited ? kUnlimited : c.want * kMiB;
    EXPECT_EQ(MemoryBudgetWith(Table(files)), want) << c.name;
  }
}

TEST(MemoryBudget, RoomWithinKeepsAMarginAndSkipsSmallRequests) {
  struct Case {
    std::size_t want;
    std::uint64_t budget;
    std::size_t room;
  };
  const std::size_t m = kMiB;
  // The margin: 4 MiB, and 1/256 of the request for page tables.
  const std::size_t exact = 240 * m + 4 * m + 240 * m / 256;
  // The margin follows the request, not the budget. For 240 MiB it is 4 + 0.9375, so one byte
  // short of 244.9375 leaves just under 240, which rounds down to 238. For 64 MiB it is 4.25: a
  // budget of 5.5 leaves 1.25, under one step, and one below 3 must give 0 rather than wrap.
  const std::vector<Case> cases = {
      {26, 0, 26},                      // under 1 MiB: never looked at
      {m - 1, 0, m - 1},                //
      {m, kUnlimited, m},               //
      {150 * m, 250 * m, 150 * m},      // fits
      {240 * m, exact, 240 * m},        // fits with the margin exactly
      {240 * m, exact - 1, 238 * m},    // does not: what is left, in whole 2 MiB steps
      {400 * m, 250 * m + 5, 244 * m},  // 250 less 4 and 1.5625 of margin
      {64 * m, 5 * m + m / 2, 0},       // less than 2 MiB left
      {64 * m, 3 * m - 1, 0},           // less than the margin
      {64 * m, 0, 0},                   //
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RoomWithin(c.want, c.budget), c.room) << c.want << " in " << c.budget;
  }
}

TEST(MemoryBudget, RealBudgetIsNoMoreThanTheMachineHas) {
  const std::optional<std::string> meminfo = ReadSmallFile("/proc/meminfo");
  if (!meminfo) GTEST_SKIP() << "/proc/meminfo cannot be read";
  // Goes through the real files and cgroups of the test process, so just bounds can be checked,
  // not an exact figure.
  const std::uint64_t budget = HoldMemory().room;
  EXPECT_GT(budget, 0u);
  // Free memory moves between the two reads; allow for it.
  EXPECT_LE(budget, MachineRoom(*meminfo) + 512 * kMiB);
}

}  // namespace
}  // namespace sys
