// The memory check of a read: how much of its buffer a read may take, given the room
// the system leaves and this user's other runs in the same limits. Its every rule
// goes through RoomSystem, which tests fake. Not thread-safe: one hold per read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sys/granted.h"
#include "sys/linux/room/limits.h"
#include "sys/linux/room/share.h"

namespace sys {

// What the memory check asks of the system. The real one reads the kernel's files
// and this user's share (see share.h), opened at the first call that needs it; tests
// pass a fake.
struct RoomSystem {
  // With `others`, the other runs' entries count as in use in each cgroup they name;
  // in a reading short of descriptors, at least in the cgroups `known` to limit.
  std::function<Room(bool others, const std::vector<std::string>& known)> read_room;
  // The locks of the cgroups `where`; kFailed where there is no share.
  std::function<Lock(const std::vector<std::string>& where)> try_lock;
  std::function<void()> unlock;  // of what try_lock took
  // Sets this run's entry, in the cgroups `where`, 0 clearing it; false without a
  // ledger.
  std::function<bool(std::uint64_t bytes, const std::vector<std::string>& where)> enter;
  // Lets one step of the run's wait pass; false, at once, once the wait is over:
  // kWaitMs after it began.
  std::function<bool()> pause;
  // Whether this run is the first to have started of those of this program in its own
  // memory cgroups under the cgroups `where`; true where that cannot be told. Looked at
  // no more than every kLookMs, the answer in between the last one.
  std::function<bool(const std::vector<std::string>& where)> first;
};

// The real system, for one read that holds `share` for as long as it uses it.
RoomSystem OwnRoomSystem(ShareHandle& share);

// How long a run waits, in all, for other runs of this user, in steps of kWaitStepMs:
// a run holds a lock while it reads the room and enters its grant, which takes
// microseconds, so a lock held longer is held by a run that stopped.
inline constexpr int kWaitMs = 2000;
inline constexpr int kWaitStepMs = 2;
inline constexpr int kLookMs = 20;

// Requests below this are granted unchecked, since no real limit is that tight, so
// that small runs read no file.
inline constexpr std::size_t kUncheckedBelow = std::size_t{1} << 20;

// The one rule for whether a reservation, of `bytes` as the buffer rounds them, goes
// through the memory check: before the file is opened and at every grant.
inline bool Checked(std::size_t bytes) { return bytes >= kUncheckedBelow; }

// Returns `want` (a size as the buffer rounds it) when `room` holds that many bytes
// with a margin for the rest of the process; otherwise as much as it holds, in whole
// 2 MiB steps, or 0. A request under kUncheckedBelow is granted unchecked.
std::size_t RoomWithin(std::size_t want, std::uint64_t room);

// The memory one read may take, read once and kept up to date with what it grants.
// Where a cgroup limits memory, runs sharing it see each other's buffers in its usage
// only once these are touched; so a run reads the room under this user's lock, counts
// the other runs' entries as in use, and enters its own grant until it is charged.
// Its end (the destructor) clears the entry and lets the lock go.
struct MemoryHold {
  enum class Turn {
    kAsk,  // the lock is to be taken before the next reading
    kHeld,
    kGaveUp,  // the run's wait is over: it reads and enters without the lock
    kAlone,   // the lock failed: it waits to be the first run of its cgroup
  };
  RoomSystem system;
  std::uint64_t room = 0;  // at the last reading, less what was granted since
  bool current = false;    // the next grant may use the last reading
  // At the last complete reading, others' entries included, less what was granted since.
  std::optional<std::uint64_t> complete;
  bool entered = false;               // this run's entry stands
  std::uint64_t others = 0;           // what other runs took, at the last reading
  std::vector<std::string> limiting;  // the cgroups limiting memory, at the last reading
  Turn turn = Turn::kAsk;

  explicit MemoryHold(RoomSystem s);  // the first reading
  MemoryHold(const MemoryHold&) = delete;
  MemoryHold& operator=(const MemoryHold&) = delete;
  ~MemoryHold();
};

// Whether the last reading found a cgroup limit.
inline bool Limited(const MemoryHold& h) { return !h.limiting.empty(); }

// Grants up to `want` more bytes, as RoomWithin does, from a fresh reading of the room
// (unless the last one, with no limit, may serve). Under a limit the reading is made
// under the lock, with `want` entered first, and the lock is let go once the grant is
// entered; without a ledger, once it is charged. `cache` is the page cache the read
// will fill: where it does not fit in the room beside the grant, read-ahead is not
// advised. The grant is to be charged before the read (see charge_first) near the
// limit, where the read is `slow` (a file not cached, a stream), and where no entry
// shows it. Where other runs' entries alone stand in the way, the run waits for them
// to be charged. All waits together last no longer than the run's wait; a lock still
// busy then is left. Where runs cannot coordinate (no share, the lock fails), they
// take turns by age: a run waits, within the same bound, until no run of
// this program in its cgroup started before it, and is refused if it never is. A run
// that can coordinate but finds every slot of the ledger taken waits for one within the
// same bound, and is refused if none comes free.
Granted Grant(MemoryHold& hold, std::size_t want, std::size_t cache, bool slow);

// Tells the other runs that what was granted is now in the cgroups' usage, or never
// will be: clears the entry, and lets the lock go where it is still held.
void Charged(MemoryHold& hold);

}  // namespace sys
