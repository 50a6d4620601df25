// How much more memory this process can take before something stops it: the tightest
// of its memory cgroups' limits and of the machine's free memory. Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/cgroup.h"

namespace app {

inline constexpr std::uint64_t kUnlimited = UINT64_MAX;

// The machine's MemAvailable plus SwapFree, in bytes, from the text of /proc/meminfo;
// kUnlimited when MemAvailable is missing or malformed.
std::uint64_t MachineRoom(std::string_view meminfo);

// SwapFree in bytes from the text of /proc/meminfo; 0 when it is missing.
std::uint64_t FreeSwap(std::string_view meminfo);

// What the memory cgroup at `dir` still lets its members take: its limit (and, where
// the machine has free swap, what may go to swap) less what is in use and cannot be
// reclaimed. Page cache counts as reclaimable. kUnlimited without a readable limit.
std::uint64_t CgroupRoom(CgroupVersion version, const std::string& dir, const FileReader& read,
                         std::uint64_t free_swap);

// The tightest room over the machine and every memory cgroup applying to this process,
// from the files `read` gives; a file that cannot be read or parsed sets no limit.
std::uint64_t MemoryBudgetWith(const FileReader& read);

// MemoryBudgetWith on the real files.
std::uint64_t MemoryBudget();

// Returns `want` when that many more bytes can be had, leaving a margin for the rest of
// the process; otherwise as much as can, in whole MiB, or 0. A request under 1 MiB is
// granted without looking, since no real limit is that tight.
std::size_t MemoryRoomFor(std::size_t want);

// MemoryRoomFor against a given budget.
std::size_t RoomWithin(std::size_t want, std::uint64_t budget);

}  // namespace app
