// How much more memory this process may take before something stops it: the least of
// the machine's free memory and what each of its memory cgroups still allows, worked
// out from the texts of /proc/meminfo and the cgroups' files. Thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sys/linux/cgroup.h"
#include "sys/linux/proc_text.h"

namespace sys {

inline constexpr std::uint64_t kUnlimited = UINT64_MAX;

// One reading of the room.
struct Room {
  std::uint64_t bytes = kUnlimited;
  bool complete = true;                 // false: a file was left unread for want of a descriptor
  std::uint64_t others = 0;             // the most that other runs took at one level (see RoomIn)
  std::vector<std::string> limiting{};  // the directories of the cgroups limiting memory
};

// Whether a memory cgroup sets a limit.
inline bool Limited(const Room& r) { return !r.limiting.empty(); }

// Byte counts that stop at 0 and at kUnlimited.
inline std::uint64_t SaturatingSub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }
inline std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b) {
  return a > kUnlimited - b ? kUnlimited : a + b;
}

// The room over the machine and the memory cgroups `chains`, from the files `read`
// gives. What may stay resident is the least of the machine's MemAvailable and of each
// cgroup's memory limit less what it has in use and cannot reclaim: page cache is not
// in use, unless a child's memory.min protects it (v2); kernel objects are, since open
// files may pin them. A v1 cgroup's limit is also the hierarchical one its memory.stat
// shows, which covers ancestors a container hides. What may go to swap beside is the
// least of the machine's SwapFree and each v2 cgroup's swap.max and swap.high less its
// swap in use; each v1 cgroup's limit on memory and swap together bounds the sum. A
// file that cannot be read or parsed sets no limit.
//
// `taken`, where given, is called with the directory of each cgroup that limits memory
// and returns what other runs were granted there that is not in its usage yet; it
// counts as in use at that level, in memory first and then in swap. `subdirs` lists a
// cgroup's children, for their memory.min.
using TakenFn = std::function<std::uint64_t(const std::string& dir)>;
using SubdirsFn = std::function<std::vector<std::string>(const std::string& dir)>;
Room RoomIn(const std::vector<CgroupChain>& chains, const FileReader& read,
            const TakenFn& taken = nullptr, const SubdirsFn& subdirs = nullptr);

}  // namespace sys
