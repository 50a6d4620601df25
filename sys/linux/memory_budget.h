// How much more memory this process can take before something stops it: the tightest
// of its memory cgroups' limits and of the machine's free memory. Thread-safe.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "sys/linux/cgroup.h"
#include "sys/linux/fd.h"

namespace sys {

inline constexpr std::uint64_t kUnlimited = UINT64_MAX;

// The machine's MemAvailable plus SwapFree, in bytes, from the text of /proc/meminfo;
// kUnlimited when MemAvailable is missing or malformed.
std::uint64_t MachineRoom(std::string_view meminfo);

// SwapFree in bytes from the text of /proc/meminfo; 0 when it is missing.
std::uint64_t FreeSwap(std::string_view meminfo);

// Called with the directory of each cgroup found to have a limit, before what it
// has in use is read; returns bytes to count as in use there besides.
using LimitedFn = std::function<std::uint64_t(const std::string& dir)>;

// What the memory cgroup at `dir` still lets its members take: its limit (and, where
// the machine has free swap, what may go to swap) less what is in use and cannot be
// reclaimed. Page cache counts as reclaimable, and so do reclaimable kernel objects
// where the cgroup tells them apart (v2). kUnlimited without a readable limit.
std::uint64_t CgroupRoom(CgroupVersion version, const std::string& dir, const FileReader& read,
                         std::uint64_t free_swap, const LimitedFn& limited = nullptr);

// The tightest room over the machine and every memory cgroup applying to this process,
// from the files `read` gives; a file that cannot be read or parsed sets no limit.
std::uint64_t MemoryBudgetWith(const FileReader& read);

// Requests below this are granted unchecked, since no real limit is that tight, so
// that small runs read no file.
inline constexpr std::size_t kUncheckedBelow = std::size_t{1} << 20;

// Returns `want` (a size as the buffer rounds it) when `budget` holds that many more
// bytes with a margin for the rest of the process; otherwise as much as it holds, in
// whole 2 MiB steps, or 0. A request under kUncheckedBelow is granted unchecked.
std::size_t RoomWithin(std::size_t want, std::uint64_t budget);

// The memory one read may take, read once and then kept up to date with what it
// grants. Runs in the same cgroup see each other's buffers only once their pages are
// touched, so a run keeps what it was granted and has not yet touched in the ledger of
// each limited cgroup (see room_ledger.h), and counts the others' entries as in use.
// Where the kernel keeps no ledger, a run locks the cgroup from its reading until its
// buffer is charged instead.
struct MemoryHold {
  struct Cgroup {
    Fd fd;  // its directory, open for the ledger and the lock
    std::string dir;
  };
  std::vector<Cgroup> cgroups;  // the limited cgroups
  off_t entry = 0;              // where this run's ledger entries lie, once it has any
  std::uint64_t room = 0;       // at the last reading; none before the first
  std::uint64_t granted = 0;    // since that reading
  std::uint64_t pending = 0;    // granted and not yet charged
  std::uint64_t others = 0;     // the most the other runs had pending in one cgroup
  bool coordinate = true;       // whether to open the cgroups for the ledger
  bool limited = false;         // whether a reading found a cgroup limit
  bool locked = false;          // whether this run holds the cgroups' locks
  bool serialise = false;       // whether the locks are kept until charged
  bool current = false;         // whether the next grant may use the last reading
};

// Reads the room now, and opens the limited cgroups for the ledger.
MemoryHold HoldMemory();

// The room at the last reading less what was granted since.
std::uint64_t RoomLeft(const MemoryHold& hold);

// Grants `want` more bytes, as RoomWithin does, and enters them in the ledgers. The
// room is read again first, under the cgroups' locks, unless no cgroup was limited at
// the last reading and nothing was granted since. Where the other runs' pending grants
// would leave room if they were charged, it waits for them, for up to ten seconds.
std::size_t Grant(MemoryHold& hold, std::size_t want);

// Tells the other runs that what was granted has been touched, so is now in the
// cgroups' usage.
void Charged(MemoryHold& hold);

// Drops the ledger entries and locks (closing a descriptor drops both), and opens no
// cgroup for them again: for a run that needs the descriptors.
void Forget(MemoryHold& hold);

}  // namespace sys
