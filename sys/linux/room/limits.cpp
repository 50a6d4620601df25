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
std::uint64_t Limit(const std::optional<std::string>& text) {
  if (!text) return kUnlimited;
  const std::optional<std::uint64_t> v = ParseNumber(*text);
  return v && *v < kNoRealLimit ? *v : kUnlimited;
}

// What the machine and the memory cgroups still allow, each figure the tightest over
// every level that sets it.
struct Allowed {
  std::uint64_t memory = kUnlimited;  // resident
  std::uint64_t swap = kUnlimited;    // v2: in swap
  std::uint64_t both = kUnlimited;    // v1: resident and in swap together
  bool swapping = false;              // the machine has free swap
  std::uint64_t taken = 0;            // the most that others took at one level
  std::vector<std::string> limiting;  // the cgroups that limit memory
};

// Adds the limits of the cgroup at `dir` to `a`.
void AddLevel(CgroupVersion version, const std::string& dir, const FileReader& read,
              const TakenFn& taken, Allowed& a) {
  const bool v1 = version == CgroupVersion::kV1;
  // Without the memory controller a v2 level has neither limit file.
  const std::optional<std::string> max =
      read(dir + (v1 ? "/memory.limit_in_bytes" : "/memory.max"));
  if (!max) return;
  if (!v1) {
    // A swap limit counts whether or not this level limits memory. Swap holds no page
    // cache: its usage is all in use.
    const std::uint64_t swap = Limit(read(dir + "/memory.swap.max"));
    if (swap != kUnlimited) {
      const std::optional<std::string> text = read(dir + "/memory.swap.current");
      a.swap = std::min(a.swap, SaturatingSub(swap, text ? ParseNumber(*text).value_or(0) : 0));
    }
  }
  // v1's limit on memory and swap together is never below its memory limit.
  const std::uint64_t limit = Limit(max);
  if (limit == kUnlimited) return;
  // Page cache (file pages on the LRU lists; not tmpfs, which is swap-backed) can be
  // reclaimed to make room, and so can the kernel objects that v2 counts apart
  // (dentries, inodes); v1 does not, so there they count as in use. Without a
  // readable usage or stat nothing is counted in use, so that a file that cannot be
  // parsed never refuses a read.
  std::optional<std::uint64_t> reclaimable;
  if (const std::optional<std::string> stat = read(dir + "/memory.stat")) {
    const auto active = KeyedValue(*stat, v1 ? "total_active_file" : "active_file");
    const auto inactive = KeyedValue(*stat, v1 ? "total_inactive_file" : "inactive_file");
    const std::uint64_t slab = v1 ? 0 : KeyedValue(*stat, "slab_reclaimable").value_or(0);
    if (active && inactive) reclaimable = SaturatingAdd(SaturatingAdd(*active, *inactive), slab);
  }
  const std::uint64_t elsewhere = taken ? taken(dir) : 0;
  a.taken = std::max(a.taken, elsewhere);
  const auto room = [&](std::uint64_t of, const char* usage_file) {
    const std::optional<std::string> text = reclaimable ? read(dir + usage_file) : std::nullopt;
    const std::optional<std::uint64_t> usage = text ? ParseNumber(*text) : std::nullopt;
    return SaturatingSub(SaturatingSub(of, usage ? SaturatingSub(*usage, *reclaimable) : 0),
                         elsewhere);
  };
  a.limiting.push_back(dir);
  a.memory = std::min(a.memory, room(limit, v1 ? "/memory.usage_in_bytes" : "/memory.current"));
  // Without free swap, v1's limit on memory and swap together is no tighter than its
  // memory limit.
  if (!v1 || !a.swapping) return;
  const std::uint64_t both = Limit(read(dir + "/memory.memsw.limit_in_bytes"));
  if (both != kUnlimited) a.both = std::min(a.both, room(both, "/memory.memsw.usage_in_bytes"));
}

}  // namespace

Room RoomIn(const std::vector<CgroupChain>& chains, const FileReader& read, const TakenFn& taken) {
  Allowed a;
  std::uint64_t free_swap = 0;
  if (const std::optional<std::string> meminfo = read("/proc/meminfo")) {
    a.memory = Kib(*meminfo, "MemAvailable").value_or(kUnlimited);
    free_swap = Kib(*meminfo, "SwapFree").value_or(0);
  }
  a.swapping = free_swap > 0;
  for (const CgroupChain& chain : chains) {
    ForEachDir(chain,
               [&](const std::string& dir) { AddLevel(chain.version, dir, read, taken, a); });
  }
  return Room{std::min(SaturatingAdd(a.memory, std::min(free_swap, a.swap)), a.both), true, a.taken,
              std::move(a.limiting)};
}

}  // namespace sys
