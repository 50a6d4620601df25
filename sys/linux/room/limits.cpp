#include "sys/linux/room/limits.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sys {
namespace {

// v1 writes "no limit" as the largest page count in bytes (9223372036854771712); any
// limit this large is none.
constexpr std::uint64_t kNoRealLimit = std::uint64_t{1} << 62;

std::optional<std::uint64_t> Kib(std::string_view meminfo, std::string_view key) {
  // "MemAvailable:   22501388 kB"
  std::optional<std::string_view> rest = LineValue(meminfo, key, ':');
  if (!rest || !rest->ends_with(" kB")) return std::nullopt;
  rest->remove_suffix(3);
  const std::size_t begin = rest->find_first_not_of(' ');
  if (begin == std::string_view::npos) return std::nullopt;
  const std::optional<std::uint64_t> kib = ParseNumber(rest->substr(begin));
  if (!kib || *kib > kUnlimited / 1024) return std::nullopt;
  return *kib * 1024;
}

// A limit file's value: a number, or "max" (v2) for none.
std::uint64_t Limit(std::optional<std::uint64_t> v) {
  return v && *v < kNoRealLimit ? *v : kUnlimited;
}
std::uint64_t Limit(const std::optional<std::string>& text) {
  return text ? Limit(ParseNumber(*text)) : kUnlimited;
}

// What the machine and the memory cgroups still allow, each figure the tightest over
// every level that sets it.
struct Allowed {
  std::uint64_t memory = kUnlimited;  // resident, less what others took at each level
  std::uint64_t over = 0;             // the most that others took beyond a level's memory
  std::uint64_t swap = kUnlimited;    // v2: in swap
  std::uint64_t both = kUnlimited;    // v1: resident and in swap together
  bool swapping = false;              // the machine has free swap
  std::uint64_t taken = 0;            // the most that others took at one level
  std::vector<std::string> limiting;  // the cgroups that limit memory
};

std::uint64_t Number(const std::optional<std::string>& text) {
  return text ? ParseNumber(*text).value_or(0) : 0;
}

// What the children of the v2 cgroup at `dir` hold under memory.min: reclaim on
// `dir`'s behalf passes it over.
std::uint64_t Protected(const std::string& dir, const FileReader& read, const SubdirsFn& subdirs) {
  std::uint64_t sum = 0;
  for (const std::string& child : subdirs ? subdirs(dir) : std::vector<std::string>{}) {
    const std::optional<std::string> text = read(child + "/memory.min");
    const std::uint64_t min = text ? Limit(text) : 0;  // "max" protects all of it
    if (min == 0) continue;
    sum = SaturatingAdd(sum, std::min(min, Number(read(child + "/memory.current"))));
  }
  return sum;
}

// Adds the limits of the cgroup at `dir` to `a`; `own_stat`, for a v1 cgroup that is the
// process's own, is its memory.stat.
void AddLevel(CgroupVersion version, const std::string& dir,
              const std::optional<std::string>* own_stat, const FileReader& read,
              const TakenFn& taken, const SubdirsFn& subdirs, Allowed& a) {
  const bool v1 = version == CgroupVersion::kV1;
  // Without the memory controller a v2 level has neither limit file.
  const std::optional<std::string> max =
      read(dir + (v1 ? "/memory.limit_in_bytes" : "/memory.max"));
  if (!max) return;
  if (!v1 && a.swapping) {
    // A swap limit counts whether or not this level limits memory. Swap holds no page
    // cache: its usage is all in use. Past swap.high the kernel throttles the run
    // instead of failing it, as long as it takes.
    const std::uint64_t swap =
        std::min(Limit(read(dir + "/memory.swap.max")), Limit(read(dir + "/memory.swap.high")));
    if (swap != kUnlimited) {
      a.swap = std::min(a.swap, SaturatingSub(swap, Number(read(dir + "/memory.swap.current"))));
    }
  }
  std::uint64_t limit = Limit(max), both_limit = kUnlimited;
  // v1's own memory.stat shows the tightest limit of every level above it too.
  std::optional<std::string> stat;
  if (v1 && own_stat != nullptr) {
    stat = *own_stat;
    if (stat) {
      limit = std::min(limit, Limit(KeyedValue(*stat, "hierarchical_memory_limit")));
      both_limit = Limit(KeyedValue(*stat, "hierarchical_memsw_limit"));
    }
  }
  if (limit == kUnlimited) return;
  if (!stat) stat = read(dir + "/memory.stat");
  // Page cache (file pages on the LRU lists; not tmpfs, which is swap-backed) can be
  // reclaimed to make room. Without a readable usage or stat nothing is counted in use,
  // so that a file that cannot be parsed never refuses a read.
  std::optional<std::uint64_t> reclaimable;
  if (stat) {
    const auto active = KeyedValue(*stat, v1 ? "total_active_file" : "active_file");
    const auto inactive = KeyedValue(*stat, v1 ? "total_inactive_file" : "inactive_file");
    if (active && inactive) reclaimable = SaturatingAdd(*active, *inactive);
  }
  if (reclaimable && !v1) {
    *reclaimable = SaturatingSub(*reclaimable, Protected(dir, read, subdirs));
  }
  const std::uint64_t elsewhere = taken ? taken(dir) : 0;
  a.taken = std::max(a.taken, elsewhere);
  const auto room = [&](std::uint64_t of, const char* usage_file) {
    const std::optional<std::string> text = reclaimable ? read(dir + usage_file) : std::nullopt;
    const std::optional<std::uint64_t> usage = text ? ParseNumber(*text) : std::nullopt;
    return SaturatingSub(of, usage ? SaturatingSub(*usage, *reclaimable) : 0);
  };
  a.limiting.push_back(dir);
  const std::uint64_t memory = room(limit, v1 ? "/memory.usage_in_bytes" : "/memory.current");
  a.memory = std::min(a.memory, SaturatingSub(memory, elsewhere));
  a.over = std::max(a.over, SaturatingSub(elsewhere, memory));
  // Without free swap, v1's limit on memory and swap together is no tighter than its
  // memory limit.
  if (!v1 || !a.swapping) return;
  both_limit = std::min(both_limit, Limit(read(dir + "/memory.memsw.limit_in_bytes")));
  if (both_limit != kUnlimited) {
    a.both = std::min(a.both,
                      SaturatingSub(room(both_limit, "/memory.memsw.usage_in_bytes"), elsewhere));
  }
}

}  // namespace

Room RoomIn(const std::vector<CgroupChain>& chains, const FileReader& read, const TakenFn& taken,
            const SubdirsFn& subdirs) {
  Allowed a;
  std::uint64_t free_swap = 0;
  if (const std::optional<std::string> meminfo = read("/proc/meminfo")) {
    a.memory = Kib(*meminfo, "MemAvailable").value_or(kUnlimited);
    free_swap = Kib(*meminfo, "SwapFree").value_or(0);
  }
  a.swapping = free_swap > 0;
  for (const CgroupChain& chain : chains) {
    // Where v1's own memory.stat shows no limit at any level, no level needs reading.
    std::optional<std::string> own_stat;
    if (chain.version == CgroupVersion::kV1) {
      own_stat = read(chain.dir + "/memory.stat");
      const auto unlimited = [&](const char* key) {
        const std::optional<std::uint64_t> v = own_stat ? KeyedValue(*own_stat, key) : std::nullopt;
        return v && *v >= kNoRealLimit;
      };
      if (unlimited("hierarchical_memory_limit") &&
          (!a.swapping || unlimited("hierarchical_memsw_limit"))) {
        continue;
      }
    }
    ForEachDir(chain, [&](const std::string& dir) {
      AddLevel(chain.version, dir, dir == chain.dir ? &own_stat : nullptr, read, taken, subdirs, a);
    });
  }
  // What others took beyond a level's memory goes to swap, the same for every run.
  const std::uint64_t swap = SaturatingSub(std::min(free_swap, a.swap), a.over);
  return Room{std::min(SaturatingAdd(a.memory, swap), a.both), true, a.taken,
              std::move(a.limiting)};
}

}  // namespace sys
