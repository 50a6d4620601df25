/*
 * Checks the room that RoomIn computes against texts of /proc/meminfo and cgroup files held in
 * memory, so no real machine state is read. A Files map from path to text stands for the file
 * system: Table serves it as the reader, Subdirs derives the cgroup directories from its paths,
 * and the same map feeds both the search for the cgroup chains and the reading of their limits.
 * The larger tests describe a Machine in MiB and have Build turn it into such a map. Readers refer
 * to the map without copying it, so it has to outlive them.
 */
#include "sys/linux/room/limits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace sys {
namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

using Files = std::map<std::string, std::string>;

// A path that is not in the map gives nullopt, which is how a test presents an unreadable file:
// leaving an entry out is enough. The reader captures the map by reference, so a temporary map
// serves only within the full expression that creates it.
FileReader Table(const Files& files) {
  return [&files](const std::string& path) -> std::optional<std::string> {
    const auto it = files.find(path);
    if (it == files.end()) return std::nullopt;
    return it->second;
  };
}

// Both figures are in KiB. MemFree is a fixed number unlike the available one, so a reading taken
// from the wrong line would give a wrong room. A free swap of 0 also makes RoomIn treat the
// machine as not swapping, which turns off the swap rules of both cgroup versions.
std::string Meminfo(std::uint64_t available_kib, std::uint64_t swap_free_kib) {
  return "MemTotal:       24680672 kB\nMemFree:        20853316 kB\nMemAvailable:   " +
         std::to_string(available_kib) + " kB\nSwapTotal:      " + std::to_string(swap_free_kib) +
         " kB\nSwapFree:       " + std::to_string(swap_free_kib) + " kB\n";
}

// The directories just below `dir` that hold a file of `files`.
SubdirsFn Subdirs(const Files& files) {
  return [&files](const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& [path, text] : files) {
      // The slash added to the directory keeps a sibling whose name merely begins the same, such
      // as /cg/unified/svc2 beside /cg/unified/svc, from counting as a child.
      if (!path.starts_with(dir + "/")) continue;
      // The search starts past the separator after the directory. For /cg/unified/svc and the path
      // /cg/unified/svc/other/memory.min it stops after "other", which gives the child
      // /cg/unified/svc/other.
      const std::size_t slash = path.find('/', dir.size() + 1);
      // With no further slash the path is a file of the directory itself, not of a child.
      if (slash == std::string::npos) continue;
      std::string child = path.substr(0, slash);
      // A child with several files must be listed once, since its memory.min protection is summed
      // per listing. Listed twice, a child holding 50 MiB would protect 100, and a room of 186 MiB
      // would come out as 136.
      if (std::find(out.begin(), out.end(), child) == out.end()) out.push_back(std::move(child));
    }
    return out;
  };
}

// The reading that the files `files` give.
Room RoomFrom(const Files& files, const TakenFn& taken = nullptr) {
  // The chains come from the map's own /proc/self/cgroup and mountinfo texts, so a case that names
  // a cgroup there must use the matching directory for its files.
  return RoomIn(CgroupChainsWith(Table(files), "memory"), Table(files), taken, Subdirs(files));
}

std::uint64_t RoomOf(const Files& files) { return RoomFrom(files).bytes; }

// A figure that cannot be parsed counts as absent: a missing MemAvailable leaves memory unlimited,
// a missing SwapFree adds nothing. Hence 3 kB available beside an overflowing SwapFree is 3 * 1024
// = 3072 bytes, while 5 kB of swap beside no MemAvailable saturates at kUnlimited.
TEST(Limits, MachineRoomIsAvailableMemoryPlusFreeSwap) {
  struct Case {
    std::string meminfo;
    std::uint64_t room;
  };
  const std::vector<Case> cases = {
      {Meminfo(1024, 0), kMiB},
      {Meminfo(1024, 2048), 3 * kMiB},
      {"MemTotal: 100 kB\nSwapFree: 5 kB\n", kUnlimited},  // no MemAvailable
      {"MemAvailable: lots\n", kUnlimited},
      {"MemAvailable: 12\n", kUnlimited},  // no unit
      {"MemAvailable: kB\n", kUnlimited},
      {"HugeMemAvailable: 7 kB\n", kUnlimited},
      {"MemAvailable: 18446744073709551615 kB\n", kUnlimited},  // overflows in bytes
      {"MemAvailable: 3 kB\nSwapFree: 18446744073709551615 kB\n", 3072},
      {"", kUnlimited},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RoomOf(Files{{"/proc/meminfo", c.meminfo}}), c.room) << c.meminfo;
  EXPECT_EQ(RoomOf(Files{}), kUnlimited) << "nothing readable";
}

// A fake machine: /proc files plus the named cgroup files, in MiB.
struct Machine {
  std::string proc_cgroup;
  std::string mountinfo;
  // The default is far above the cgroup limits used below, so that the cgroup decides the result
  // unless a case lowers it.
  std::uint64_t available = 20000, swap = 0;  // MiB
  Files cgroup_files{};

  // The three /proc texts are assigned last and replace entries of the same path in cgroup_files.
  // Meminfo takes KiB, hence the factor of 1024: 3000 MiB becomes 3072000 kB.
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

// The "file" line is a decoy of about 95 MiB. Only the active and inactive lists count as
// reclaimable, so a room worked out from that line would miss the expected values.
std::string V2Stat(std::uint64_t active_file, std::uint64_t inactive_file) {
  return "anon 5\nfile 99999999\nshmem 0\nactive_file " + std::to_string(active_file * kMiB) +
         "\ninactive_file " + std::to_string(inactive_file * kMiB) + "\n";
}

// Together with a path from /proc/self/cgroup these mount points give the directories used below:
// "4:memory:/job/run" leads to /cg/memory/job/run, and "0::/svc" to /cg/unified/svc.
const char kV1Mount[] = "36 32 0:33 / /cg/memory rw - cgroup cgroup rw,memory\n";
const char kV2Mount[] = "42 32 0:39 / /cg/unified rw - cgroup2 cgroup2 rw\n";
// This is above the 2^62 from which a limit counts as none, so it reads as kUnlimited.
const char kV1NoLimit[] = "9223372036854771712\n";

// The limit, usage and page cache files of a v1 or v2 cgroup at `dir`, figures in
// MiB; the cache is split between the active and the inactive list.
Files V1(const std::string& dir, const std::string& limit, std::uint64_t usage,
         std::uint64_t cache) {
  // The limit is passed as the file's text, so that a case can give "max" or a malformed value.
  // Subtracting the rounded third keeps the sum of the two lists exact: a cache of 10 is split
  // into 3 and 7.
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

// Inserting keeps the entries already present, so the left operand wins where both have a path. A
// case that replaces a file of V1 or V2, such as memory.stat, must therefore stand to the left of
// it; on the right it would be dropped without notice.
Files operator+(Files a, const Files& b) {
  a.insert(b.begin(), b.end());
  return a;
}

TEST(Limits, TightestLimitLessWhatCannotBeReclaimed) {
  struct Case {
    std::string name;
    Machine m;
    std::uint64_t want;   // MiB, or kUnlimited
    bool limited = true;  // a cgroup limits memory
  };
  const std::string v1 = "4:memory:/job/run\n0::/\n";
  const std::string v1_mounts = std::string(kV1Mount) + kV2Mount;
  const std::string run = "/cg/memory/job/run", job = "/cg/memory/job", root = "/cg/memory";
  const std::string v2 = "0::/svc\n", svc = "/cg/unified/svc", v2_root = "/cg/unified";
  const std::string v2_nested = "0::/svc/run\n";
  const std::string slab_30 = "slab_reclaimable " + std::to_string(30 * kMiB) + "\n";
  // These leave 300 - 120 = 180 MiB for memory and swap together. With a memory room of 156 and
  // 1000 of free swap the sum of 1156 is cut to 180; without swap the files are not consulted and
  // 156 stands.
  const Files memsw = {{run + "/memory.memsw.limit_in_bytes", Mib(300)},
                       {run + "/memory.memsw.usage_in_bytes", Mib(120)}};
  // The base of many v2 cases: 256 - 100 leaves 156 MiB, with no page cache to reclaim.
  const Files svc_256 = V2(svc, Mib(256), 100, 0);
  // Memory and swap are each the tightest over the levels, then added. With two v2 levels, memory
  // is the lesser of 64 - 10 and 128 - 10, swap the lesser of 100 - 20 and 200, so the room is 54
  // + 80 = 134. For a sibling under memory.min, the lesser of its min of 256 and its usage of 200
  // is protected; that uses up all 200 of page cache, so the full 220 counts as in use and 36 is
  // left. A malformed stat makes even a usage of 200 count as nothing.
  const std::vector<Case> cases = {
      {"no cgroup mounted: the machine", {v1, "", 3000}, 3000, false},
      {"the machine with free swap", {v1, "", 3000, 1000}, 4000, false},
      {"v1: the limit less what is in use; page cache is reclaimable",
       {v1, v1_mounts, 20000, 0, V1(run, Mib(256), 200, 150)},
       256 - 50},
      {"v1: an ancestor with less room is tighter",
       {v1, v1_mounts, 20000, 0,
        V1(run, Mib(256), 0, 0) + V1(job, Mib(512), 490, 10) + V1(root, kV1NoLimit, 15000, 0)},
       512 - 480},
      {"v1: no limit anywhere leaves the machine",
       {v1, v1_mounts, 3000, 0, V1(run, kV1NoLimit, 9000, 0)},
       3000,
       false},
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
      {"v2 max is no limit", {v2, kV2Mount, 3000, 0, V2(svc, "max\n", 100, 0)}, 3000, false},
      {"a namespace: the own cgroup is the mount's root and has a limit",
       {"0::/\n", kV2Mount, 20000, 0, V2(v2_root, Mib(128), 10, 2)},
       128 - 8},
      // A controller is in one hierarchy: where v1 carries memory, v2 has none of it.
      {"hybrid: v2's files count where no v1 hierarchy carries memory",
       {"3:cpu,cpuacct:/\n0::/svc\n", v1_mounts, 20000, 0, V2(svc, Mib(300), 0, 0)},
       300},
      {"hybrid: v2 is not looked at where v1 carries memory",
       {v1, v1_mounts, 20000, 0, V1(run, kV1NoLimit, 0, 0) + V2(v2_root, Mib(300), 0, 0)},
       20000,
       false},
      {"the machine is tighter than the cgroup", {v2, kV2Mount, 100, 0, svc_256}, 100},
      {"a malformed limit is no limit",
       {v2, kV2Mount, 3000, 0, V2(svc, "256M\n", 0, 0)},
       3000,
       false},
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
      // Open files pin their dentries and inodes: "reclaimable" kernel objects may not be.
      {"v2: kernel objects count as in use",
       {v2, kV2Mount, 20000, 0,
        Files{{svc + "/memory.stat", V2Stat(0, 0) + slab_30}} + V2(svc, Mib(256), 200, 0)},
       256 - 200},
      {"v1: a hierarchical limit that the container's own files do not show",
       {v1, v1_mounts, 20000, 0,
        Files{{run + "/memory.stat",
               V1Stat(0, 10) + "hierarchical_memory_limit " + std::to_string(100 * kMiB) + "\n"}} +
            V1(run, kV1NoLimit, 30, 10)},
       100 - 20},
      {"v1 with swap: a hierarchical memory and swap limit",
       {v1, v1_mounts, 20000, 1000,
        Files{{run + "/memory.stat",
               V1Stat(0, 0) + "hierarchical_memory_limit " + std::to_string(100 * kMiB) +
                   "\nhierarchical_memsw_limit " + std::to_string(150 * kMiB) + "\n"},
              {run + "/memory.memsw.usage_in_bytes", Mib(40)}} +
            V1(run, kV1NoLimit, 30, 0)},
       150 - 40},
      {"v2: swap.high bounds swap as swap.max does",
       {v2, kV2Mount, 20000, 1000,
        svc_256 + Files{{svc + "/memory.swap.high", Mib(16)}, {svc + "/memory.swap.max", "max\n"}}},
       156 + 16},
      // Reclaim on behalf of a limit passes over what its children's memory.min
      // protects, page cache included; memory.low is only a preference.
      {"v2: a sibling's memory.min keeps its page cache",
       {v2_nested, kV2Mount, 20000, 0,
        V2(svc, Mib(256), 220, 200) + V2(svc + "/run", "max\n", 10, 0) +
            Files{{svc + "/other/memory.min", Mib(256)},
                  {svc + "/other/memory.current", Mib(200)}}},
       256 - 220},
      {"v2: the own cgroup's memory.min, under a parent's limit",
       {v2_nested, kV2Mount, 20000, 0,
        V2(svc, Mib(256), 220, 200) + V2(svc + "/run", "max\n", 210, 200) +
            Files{{svc + "/run/memory.min", "max\n"}}},
       256 - 220},
      {"v2: memory.min protects no more than a child holds",
       {v2_nested, kV2Mount, 20000, 0,
        V2(svc, Mib(256), 220, 200) + V2(svc + "/run", "max\n", 10, 0) +
            Files{{svc + "/other/memory.min", Mib(256)}, {svc + "/other/memory.current", Mib(50)}}},
       256 - 70},
      {"v2: memory.low leaves page cache reclaimable",
       {v2_nested, kV2Mount, 20000, 0,
        V2(svc, Mib(256), 220, 200) + V2(svc + "/run", "max\n", 10, 0) +
            Files{{svc + "/other/memory.low", Mib(256)},
                  {svc + "/other/memory.current", Mib(200)}}},
       256 - 20},
      {"v1: kernel objects count as in use",
       {v1, v1_mounts, 20000, 0,
        Files{{run + "/memory.stat", V1Stat(0, 0) + slab_30}} + V1(run, Mib(256), 200, 0)},
       256 - 200},
      // Each level's swap limit counts, whether or not that level limits memory.
      {"v2: swap forbidden above a child that limits memory",
       {v2_nested, kV2Mount, 20000, 1000,
        V2(svc + "/run", Mib(64), 10, 0) + V2(svc, "max\n", 10, 0) +
            Files{{svc + "/memory.swap.max", "0\n"}}},
       54},
      {"v2: swap forbidden below a parent that limits memory",
       {v2_nested, kV2Mount, 20000, 1000,
        V2(svc, Mib(64), 10, 0) + V2(svc + "/run", "max\n", 10, 0) +
            Files{{svc + "/run/memory.swap.max", "0\n"}}},
       54},
      {"v2: the tightest swap limit of two levels, the tightest memory of two",
       {v2_nested, kV2Mount, 20000, 1000,
        V2(svc, Mib(64), 10, 0) + V2(svc + "/run", Mib(128), 10, 0) +
            Files{{svc + "/memory.swap.max", Mib(100)},
                  {svc + "/memory.swap.current", Mib(20)},
                  {svc + "/run/memory.swap.max", Mib(200)}}},
       54 + 80},
      {"v1: the tightest memory and swap limit of two levels",
       {v1, v1_mounts, 20000, 1000,
        V1(run, Mib(256), 100, 0) + memsw + V1(job, Mib(512), 100, 0) +
            Files{{job + "/memory.memsw.limit_in_bytes", Mib(250)},
                  {job + "/memory.memsw.usage_in_bytes", Mib(150)}}},
       100},
      {"the machine's available memory bounds what stays resident, swap aside",
       {v2, kV2Mount, 100, 1000, svc_256},
       100 + 1000},
  };
  for (const Case& c : cases) {
    const Files files = c.m.Build();
    // kUnlimited is passed through as it is, since multiplying it would wrap around.
    const std::uint64_t want = c.want == kUnlimited ? kUnlimited : c.want * kMiB;
    EXPECT_EQ(RoomOf(files), want) << c.name;
    // Being limited depends on a cgroup having a memory limit, not on that limit deciding the
    // figure: with 100 MiB available on the machine and 156 left in the cgroup, the reading is
    // still limited.
    const bool limited = Limited(RoomFrom(files));
    EXPECT_EQ(limited, c.limited) << c.name;
  }
}

// What other runs took, and is not in a cgroup's usage yet, counts where they took it:
// at the level they share with this run, not at this run's own tighter one.
TEST(Limits, WhatOthersTookCountsAtItsOwnLevel) {
  const std::string run = "/cg/memory/job/run", job = "/cg/memory/job";
  // Swap is 0 here, so the memory limits alone decide: 256 MiB for the run and 1024 for the job,
  // both with nothing in use.
  Machine m{"4:memory:/job/run\n", kV1Mount, 20000, 0,
            V1(run, Mib(256), 0, 0) + V1(job, Mib(1024), 0, 0) +
                Files{{job + "/memory.memsw.limit_in_bytes", Mib(1100)},
                      {job + "/memory.memsw.usage_in_bytes", "0\n"}}};
  const Files files = m.Build();
  struct Case {
    std::string dir;
    std::uint64_t taken, room;  // MiB
  };
  // The job's room is reduced before the two levels are compared. Taking 500 there leaves 524, so
  // the run's 256 still decides; taking 900 leaves 124, which is now the tighter. Taking 100 at
  // the run itself leaves 156.
  const std::vector<Case> cases = {
      {job, 500, 256},  // the job's room is still the larger
      {job, 900, 124},  // 1024 less 900
      {run, 100, 156},
      {job, 1050, 0},  // past the job's memory and swap limit too
  };
  for (const Case& c : cases) {
    const TakenFn taken = [&](const std::string& dir) { return dir == c.dir ? c.taken * kMiB : 0; };
    const Room r = RoomFrom(files, taken);
    EXPECT_EQ(r.bytes, c.room * kMiB) << c.dir << " " << c.taken;
    // The most taken at any one level, which a run waits for.
    EXPECT_EQ(r.others, c.taken * kMiB) << c.dir << " " << c.taken;
  }
}

// Swap is shared too: what others took beyond a level's memory is in swap, so no run
// counts all of the free swap as its own.
TEST(Limits, WhatOthersTookBeyondMemoryTakesSwap) {
  const std::string svc = "/cg/unified/svc";
  Machine m{"0::/svc\n", kV2Mount, 20000, 1000,
            V2(svc, Mib(64), 0, 0) +
                Files{{svc + "/memory.swap.max", Mib(128)}, {svc + "/memory.swap.current", "0\n"}}};
  const Files files = m.Build();
  struct Case {
    std::uint64_t taken, room;  // MiB
  };
  // Nothing is in use, so the room starts as 64 of memory and 128 of swap, the swap limit being
  // below the 1000 free. Taking 40 leaves 24 + 128. Taking 80 uses up the memory and goes 16
  // beyond it, leaving 128 - 16 = 112 of swap. Taking 200 goes 136 beyond, more than the swap
  // allowed, so nothing is left.
  for (const Case c : {Case{0, 64 + 128}, Case{40, 24 + 128}, Case{80, 112}, Case{200, 0}}) {
    const TakenFn taken = [&](const std::string&) { return c.taken * kMiB; };
    EXPECT_EQ(RoomFrom(files, taken).bytes, c.room * kMiB) << c.taken;
  }
}

// Where v1's own memory.stat shows no limit above, nothing more of that hierarchy is
// read: a run outside any limit reads as few files as it can.
TEST(Limits, NoLimitAboveV1sOwnCgroupReadsNoLevel) {
  const std::string run = "/cg/memory/job/run";
  // Each value ends in its own newline, which puts the second key on a line of its own. Both keys
  // are needed: with free swap, the levels are skipped only if the memory and swap limit is shown
  // as unlimited too.
  const std::string no_limit = std::string("hierarchical_memory_limit ") + kV1NoLimit +
                               "hierarchical_memsw_limit " + kV1NoLimit;
  for (const std::uint64_t swap : {std::uint64_t{0}, std::uint64_t{1000}}) {
    // The stat with the hierarchical limits stands on the left so that it replaces the one from
    // V1. The limit and usage files stay in the map, so that reading them would succeed and show
    // in the log.
    Machine m{"4:memory:/job/run\n", kV1Mount, 3000, swap,
              Files{{run + "/memory.stat", V1Stat(0, 0) + no_limit}} + V1(run, kV1NoLimit, 100, 0)};
    const Files files = m.Build();
    std::vector<std::string> read;
    const FileReader logged = [&](const std::string& path) {
      read.push_back(path);
      return Table(files)(path);
    };
    // The chains are found through the plain reader, so the log holds only what RoomIn itself
    // reads.
    const Room r = RoomIn(CgroupChainsWith(Table(files), "memory"), logged);
    EXPECT_EQ(r.bytes, (3000 + swap) * kMiB);
    // The comparison covers order and repeats as well: own memory.stat is read once, and no limit
    // file of any level follows it.
    EXPECT_EQ(read, (std::vector<std::string>{"/proc/meminfo", run + "/memory.stat"})) << swap;
  }
}

}  // namespace
}  // namespace sys
