#include "sys/linux/room/share.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "sys/linux/fd.h"

namespace sys {
namespace {

// Whether the file open at `fd` is this user's alone. Another user may have made a
// file of that name first in a directory that everyone may write to.
bool OwnAlone(int fd, off_t& size) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return false;
  size = st.st_size;
  // One link: not another name for a file of the user's own, which the ledger would
  // overwrite.
  return S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0 &&
         st.st_nlink == 1;
}

struct Entry {
  std::uint64_t bytes = 0;
  CgroupKey keys[kSlotKeys] = {};  // 0: none
};
constexpr off_t kLedgerBytes = off_t{kSlots} * off_t{sizeof(Entry)};

off_t At(int slot) { return slot * off_t{sizeof(Entry)}; }

// An open-file-description lock call on the bytes of `slots` slots from `slot`: the
// type of a lock that conflicts (F_UNLCK for none) for F_OFD_GETLK, or -1 with errno
// set.
int SlotLock(int fd, int cmd, short type, int slot, int slots = 1) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = At(slot);
  range.l_len = At(slots);
  return Uninterrupted([&] { return fcntl(fd, cmd, &range); }) != 0 ? -1 : range.l_type;
}

bool WriteEntry(int fd, int slot, const Entry& e) {
  return pwrite(fd, &e, sizeof e, At(slot)) == static_cast<ssize_t>(sizeof e);
}

}  // namespace

std::vector<std::string> ShareDirs() {
  return {"/run/user/" + std::to_string(geteuid()), "/dev/shm", "/tmp"};
}

int OpenShare(const std::vector<std::string>& dirs) {
  const std::string name = "/chunkcount-" + std::to_string(geteuid()) + ".lock";
  for (const std::string& dir : dirs) {
    // Not through a symbolic link another user left there; a FIFO does not block the
    // open, and is no regular file.
    Fd share(OpenRetrying(dir + name, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK, 0600));
    off_t size = 0;
    if (share.fd < 0 || !OwnAlone(share.fd, size) || (size != 0 && size != kLedgerBytes)) {
      continue;
    }
    // The ledger's bytes are allocated once here, so that a full file system cannot
    // refuse an entry later, without writing over any that another run made meanwhile.
    if (size < kLedgerBytes && fallocate(share.fd, 0, 0, kLedgerBytes) != 0 &&
        (errno != EOPNOTSUPP || ftruncate(share.fd, kLedgerBytes) != 0)) {
      continue;
    }
    return std::exchange(share.fd, -1);
  }
  return -1;
}

ShareHandle::~ShareHandle() {
  if (fd >= 0) close(fd);
}

int Opened(ShareHandle& share) {
  if (share.fd == ShareHandle::kNotOpened) share.fd = OpenShare(ShareDirs());
  return share.fd;
}

Lock TryLock(int fd) {
  if (Uninterrupted([fd] { return flock(fd, LOCK_EX | LOCK_NB); }) == 0) return Lock::kTaken;
  return errno == EWOULDBLOCK ? Lock::kBusy : Lock::kFailed;
}

void Unlock(int fd) {
  Uninterrupted([fd] { return flock(fd, LOCK_UN); });
}

std::optional<std::uint64_t> OthersPending(int fd, CgroupKey key) {
  // Mostly no other run has an entry: one call says so.
  const int any = SlotLock(fd, F_OFD_GETLK, F_WRLCK, 0, kSlots);
  if (any < 0) return std::nullopt;
  std::uint64_t sum = 0;
  for (int slot = 0; any != F_UNLCK && slot < kSlots; ++slot) {
    // Whether a write lock would conflict: this run's own never does.
    const int holder = SlotLock(fd, F_OFD_GETLK, F_WRLCK, slot);
    if (holder < 0) return std::nullopt;
    Entry e;
    if (holder == F_UNLCK || pread(fd, &e, sizeof e, At(slot)) != static_cast<ssize_t>(sizeof e)) {
      continue;
    }
    for (const CgroupKey k : e.keys) {
      if (k != 0 && k == key) sum = e.bytes > UINT64_MAX - sum ? UINT64_MAX : sum + e.bytes;
    }
  }
  return sum;
}

bool SetPending(int fd, int& slot, std::uint64_t bytes, const std::vector<CgroupKey>& keys) {
  if (bytes == 0) {
    if (slot < 0) return true;
    // Cleared before it is freed, so that no reader counts a stale figure.
    WriteEntry(fd, slot, Entry{});
    SlotLock(fd, F_OFD_SETLK, F_UNLCK, slot);
    slot = -1;
    return true;
  }
  for (int s = 0; slot < 0 && s < kSlots; ++s) {
    if (SlotLock(fd, F_OFD_SETLK, F_WRLCK, s) >= 0) {
      slot = s;
    } else if (errno != EAGAIN && errno != EACCES) {
      return false;  // no such locks here
    }
  }
  if (slot < 0) return false;
  Entry e;
  e.bytes = bytes;
  for (std::size_t k = 0; k < keys.size() && k < kSlotKeys; ++k) e.keys[k] = keys[k];
  if (WriteEntry(fd, slot, e)) return true;
  SlotLock(fd, F_OFD_SETLK, F_UNLCK, slot);  // it would show a stale figure
  slot = -1;
  return false;
}

}  // namespace sys
