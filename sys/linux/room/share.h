// The lock that one user's runs of the tool take turns on while each reads the room
// and charges what it was granted, with the holder's entry: what it was granted and
// has not charged yet. Both live in a file that only this user can open, so no other
// user can hold, fill or forge them. Thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sys {

// Where this user's runs look for their share, in order: /run/user/UID, /dev/shm, /tmp.
std::vector<std::string> ShareDirs();

// Opens this user's share in the first of `dirs` where its name is, or can be made, a
// regular file that this user owns and nobody else may open; -1 where there is none.
// Never blocks.
int OpenShare(const std::vector<std::string>& dirs);

enum class Lock {
  kTaken,
  kBusy,    // another run holds it
  kFailed,  // the call failed: coordinate no further
};

// Takes the lock of the share open at `fd` without waiting.
Lock TryLock(int fd);

void Unlock(int fd);

// The entry of the run holding the lock, in bytes; 0 when it cannot be read.
std::uint64_t Pending(int fd);

// Sets the entry, for a run that holds the lock.
void SetPending(int fd, std::uint64_t bytes);

}  // namespace sys
