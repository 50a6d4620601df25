// What one user's runs of the tool share: a lock for each limited cgroup, which they
// take turns on while each reads the room and states its grant, and a ledger of what
// each has been granted and not yet charged. Both live in a file that only this user
// can open, in a directory that only this user may write to, so no other user can
// hold, fill or forge them. Thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sys {

// Names a cgroup among those on the machine: from its directory's device and inode.
using CgroupKey = std::uint64_t;

// Where this user's runs keep their share: /run for root, /run/user/UID for others.
std::vector<std::string> ShareDirs();

// Opens this user's share in the first of `dirs` that no other user may write to where
// its name is, or can be made, a regular file that this user owns and nobody else may
// open; -1 where there is none, leaving no file behind. Never blocks.
int OpenShare(const std::vector<std::string>& dirs);

// The share as one read holds it: opened at its first use, closed at the end.
struct ShareHandle {
  static constexpr int kNotOpened = -2;
  int fd = kNotOpened;            // or -1 where there is no share
  int slot = -1;                  // of this run's entry, or -1
  std::vector<CgroupKey> locked;  // the cgroups whose locks this run holds

  ShareHandle() = default;
  ShareHandle(const ShareHandle&) = delete;
  ShareHandle& operator=(const ShareHandle&) = delete;
  ~ShareHandle();
};

// The descriptor of `share`, opening it in ShareDirs() at the first call.
int Opened(ShareHandle& share);

// How many runs can have an entry at once, and how many limited cgroups an entry names.
inline constexpr int kSlots = 32;
inline constexpr int kSlotKeys = 7;

enum class Lock {
  kTaken,
  kBusy,    // another run holds it
  kFailed,  // the call failed: coordinate no further
};

// Takes the locks of the cgroups `keys` in the share open at `fd`, all or none, without
// waiting: open-file-description locks, which go with the run, also when it is killed
// (kFailed before Linux 3.15, which has none).
Lock TryLock(int fd, std::vector<CgroupKey> keys);

void Unlock(int fd, const std::vector<CgroupKey>& keys);

// The sum of the other runs' entries that name the cgroup `key`. An entry counts while
// its run holds its slot (an open-file-description lock, which goes with the run, also
// when it is killed), so an entry whose run has ended is not counted. None where the
// kernel has no such locks (before Linux 3.15).
std::optional<std::uint64_t> OthersPending(int fd, CgroupKey key);

// Sets this run's entry to `bytes` in the cgroups `keys` (the first kSlotKeys), taking
// a free slot into `slot` first where it is -1; 0 clears the entry and frees the slot.
// False where no slot can be had.
bool SetPending(int fd, int& slot, std::uint64_t bytes, const std::vector<CgroupKey>& keys);

}  // namespace sys
