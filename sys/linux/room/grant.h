// The memory check of a read: how much of its buffer a read may take, given the room
// the system leaves and this user's other runs in the same limits. Its every rule
// goes through RoomSystem, which tests fake. Not thread-safe: one hold per read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "sys/linux/room/limits.h"
#include "sys/linux/room/share.h"

namespace sys {

// What the memory check asks of the system. The real one reads the kernel's files
// and this user's share; tests pass a fake.
struct RoomSystem {
  virtual ~RoomSystem() = default;
  virtual Room ReadRoom() = 0;
  // The share's lock (see share.h), opened at the first call; kFailed without one.
  virtual Lock TryLock() = 0;
  virtual void Unlock() = 0;
  virtual std::uint64_t HolderPending() = 0;
  virtual void SetPending(std::uint64_t bytes) = 0;
  // Lets one step of a wait for the lock pass: kLockStepMs.
  virtual void Pause() = 0;
};

// The real system, for one read.
std::unique_ptr<RoomSystem> NewRoomSystem();

// How long a run waits for this user's other runs, in all: kLockSteps of kLockStepMs.
// A run holds the lock while it reads the room and charges its buffer, which takes
// milliseconds; one that holds it longer has stopped or is touching gigabytes.
inline constexpr int kLockStepMs = 2;
inline constexpr int kLockSteps = 1000;

// Requests below this are granted unchecked, since no real limit is that tight, so
// that small runs read no file.
inline constexpr std::size_t kUncheckedBelow = std::size_t{1} << 20;

// Returns `want` (a size as the buffer rounds it) when `room` holds that many bytes
// with a margin for the rest of the process; otherwise as much as it holds, in whole
// 2 MiB steps, or 0. A request under kUncheckedBelow is granted unchecked.
std::size_t RoomWithin(std::size_t want, std::uint64_t room);

// The memory one read may take, read once and kept up to date with what it grants.
// Where a cgroup limits memory, a run charges what it is granted (touches it, so that
// it is in the cgroup's usage) before anything else fills the cgroup, and holds this
// user's lock from its reading of the room until then, so that runs sharing a limit
// each see what the others took. Its end (the destructor) lets the lock go.
struct MemoryHold {
  enum class Turn {
    kAsk,  // the lock is to be taken before the next reading
    kHeld,
    kGaveUp,  // the run's wait is over: readings count the holder's entry as in use
    kAlone,   // the lock failed: readings go without it
  };
  RoomSystem* system;
  std::uint64_t room = 0;  // at the last reading, less what was granted since
  bool limited = false;    // the last reading found a cgroup limit
  bool current = false;    // the next grant may use the last reading
  Turn turn = Turn::kAsk;
  int steps = 0;  // of the wait, so far

  explicit MemoryHold(RoomSystem& s);  // the first reading
  MemoryHold(const MemoryHold&) = delete;
  MemoryHold& operator=(const MemoryHold&) = delete;
  ~MemoryHold();
};

struct Granted {
  std::size_t bytes = 0;      // `want`, or less in whole 2 MiB steps, or 0
  bool charge_first = false;  // touch them before reading into them, then Charged
  bool advise = true;         // read-ahead may be asked for
};

// Grants up to `want` more bytes, as RoomWithin does, from a fresh reading of the room
// (unless the last one, with no limit, may serve), taken under the lock where a
// cgroup limits memory. Read-ahead is advised only where `cache`, the page cache the
// read will fill, fits in the room beside the grant. A lock that is busy for longer
// than the run's wait is left: the room is then read without it, less what the
// holder stated as pending. Any failure of the lock means coordinating no further.
Granted Grant(MemoryHold& hold, std::size_t want, std::uint64_t cache);

// Tells the other runs that what was granted is now in the cgroups' usage, or never
// will be: clears the entry and lets the lock go.
void Charged(MemoryHold& hold);

}  // namespace sys
