#include "app/memory_budget.h"

#include <algorithm>
#include <optional>

#include "app/proc_text.h"

namespace app {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// Requests below this are granted unchecked, so small runs read no file.
constexpr std::size_t kCheckFrom = kMiB;

// Kept free for what the process needs besides the buffer: thread stacks, page
// tables, and the last huge page of the buffer, which a fault charges whole.
constexpr std::uint64_t kMargin = std::uint64_t{2} << 20;

// v1 writes "no limit" as the largest page count in bytes (9223372036854771712); any
// limit this large is none.
constexpr std::uint64_t kNoRealLimit = std::uint64_t{1} << 62;

std::uint64_t Sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }
std::uint64_t Add(std::uint64_t a, std::uint64_t b) {
  return a > kUnlimited - b ? kUnlimited : a + b;
}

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

}  // namespace

std::uint64_t MachineRoom(std::string_view meminfo) {
  const std::optional<std::uint64_t> available = Kib(meminfo, "MemAvailable");
  return available ? Add(*available, FreeSwap(meminfo)) : kUnlimited;
}

std::uint64_t FreeSwap(std::string_view meminfo) { return Kib(meminfo, "SwapFree").value_or(0); }

std::uint64_t CgroupRoom(CgroupVersion version, const std::string& dir, const FileReader& read,
                         std::uint64_t free_swap) {
  const bool v1 = version == CgroupVersion::kV1;
  const std::uint64_t limit = Limit(read(dir + (v1 ? "/memory.limit_in_bytes" : "/memory.max")));
  if (limit == kUnlimited) return kUnlimited;

  // Page cache (file pages on the LRU lists; not tmpfs, which is swap-backed) can be
  // reclaimed to make room. Without a readable usage or stat nothing is counted in use,
  // so that a file that cannot be parsed never refuses a read.
  const std::optional<std::string> stat = read(dir + "/memory.stat");
  std::optional<std::uint64_t> active, inactive;
  if (stat) {
    active = KeyedValue(*stat, v1 ? "total_active_file" : "active_file");
    inactive = KeyedValue(*stat, v1 ? "total_inactive_file" : "inactive_file");
  }
  const auto in_use = [&](const char* file) -> std::uint64_t {
    if (!active || !inactive) return 0;
    const std::optional<std::string> text = read(dir + file);
    const std::optional<std::uint64_t> usage = text ? ParseNumber(*text) : std::nullopt;
    return usage ? Sub(*usage, Add(*active, *inactive)) : 0;
  };
  const std::uint64_t room = Sub(limit, in_use(v1 ? "/memory.usage_in_bytes" : "/memory.current"));
  if (free_swap == 0) return room;

  // Where swap counts, anonymous memory past the limit goes there, up to the swap limit:
  // v1 limits memory and swap together, v2 limits swap on its own.
  if (v1) {
    const std::uint64_t both = Limit(read(dir + "/memory.memsw.limit_in_bytes"));
    const std::uint64_t both_room =
        both == kUnlimited ? kUnlimited : Sub(both, in_use("/memory.memsw.usage_in_bytes"));
    return std::min(Add(room, free_swap), both_room);
  }
  const std::uint64_t swap = Limit(read(dir + "/memory.swap.max"));
  std::uint64_t swap_room = kUnlimited;
  if (swap != kUnlimited) {
    const std::optional<std::string> text = read(dir + "/memory.swap.current");
    swap_room = Sub(swap, text ? ParseNumber(*text).value_or(0) : 0);
  }
  return Add(room, std::min(free_swap, swap_room));
}

namespace {

// The budget over the memory cgroups `chains`, with their files and /proc/meminfo
// read through `read`.
std::uint64_t BudgetIn(const std::vector<CgroupChain>& chains, const FileReader& read) {
  const std::optional<std::string> meminfo = read("/proc/meminfo");
  std::uint64_t budget = meminfo ? MachineRoom(*meminfo) : kUnlimited;
  const std::uint64_t free_swap = meminfo ? FreeSwap(*meminfo) : 0;
  for (const CgroupChain& chain : chains) {
    for (const std::string& dir : chain.dirs) {
      budget = std::min(budget, CgroupRoom(chain.version, dir, read, free_swap));
    }
  }
  return budget;
}

}  // namespace

std::uint64_t MemoryBudgetWith(const FileReader& read) {
  return BudgetIn(CgroupChainsWith(read, "memory"), read);
}

std::uint64_t MemoryBudget() { return BudgetIn(OwnCgroupChains("memory"), ReadSmallFile); }

std::size_t RoomWithin(std::size_t want, std::uint64_t budget) {
  if (want < kCheckFrom) return want;
  const std::uint64_t free = Sub(budget, kMargin);
  if (want <= free) return want;
  return static_cast<std::size_t>(free / kMiB * kMiB);
}

std::size_t MemoryRoomFor(std::size_t want) {
  return want < kCheckFrom ? want : RoomWithin(want, MemoryBudget());
}

}  // namespace app
