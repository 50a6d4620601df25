// What runs of this tool that share a memory cgroup have been granted and not yet
// touched. A cgroup charges a buffer only as its pages are touched, so without this
// each run would see the room the others are about to fill. Each run keeps its entry
// as a read lock on a range of the cgroup directory (an open-file-description lock,
// so it goes with the descriptor, also when the run is killed); the range's length
// is the run's pending bytes in pages. Callers serialise their updates with flock on
// the same directory.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace sys {

// A start for this run's range, distinct from other runs' ranges: random, since runs
// in different PID namespaces may share a cgroup.
off_t NewLedgerEntry();

// The sum of the other runs' entries in the ledger of the directory open at `fd`, in
// bytes; none when the kernel has no open-file-description locks (before 3.15).
std::optional<std::uint64_t> OthersPending(int fd);

// Sets this run's entry at `entry` to `bytes`, 0 clearing it. False when the kernel
// refuses.
bool SetPending(int fd, off_t entry, std::uint64_t bytes);

}  // namespace sys
