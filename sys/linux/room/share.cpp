#include "sys/linux/room/share.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

// An open-file-description lock call on `len` bytes from `start`: the type of a lock
// that conflicts (F_UNLCK for none) for F_OFD_GETLK, or -1 with errno set.
int RangeLock(int fd, int cmd, short type, off_t start, off_t len) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = start;
  range.l_len = len;
  return Uninterrupted([&] { return fcntl(fd, cmd, &range); }) != 0 ? -1 : range.l_type;
}

int SlotLock(int fd, int cmd, short type, int slot, int slots = 1) {
  return RangeLock(fd, cmd, type, At(slot), At(slots));
}

// Each limited cgroup's lock is a byte past the ledger, chosen by its key, so that runs
// limited by different cgroups never wait for each other (two keys that share a byte
// only take turns).
constexpr off_t kLockSpan = off_t{1} << 30;
off_t LockAt(CgroupKey key) { return kLedgerBytes + static_cast<off_t>(key % kLockSpan); }

// A directory that no other user may write to: nobody else can make, link or fill a
// name in it.
bool Private(int dir) {
  struct stat st {};
  return fstat(dir, &st) == 0 && S_ISDIR(st.st_mode) &&
         (st.st_uid == geteuid() || st.st_uid == 0) && (st.st_mode & 022) == 0;
}

bool WriteEntry(int fd, int slot, const Entry& e) {
  return pwrite(fd, &e, sizeof e, At(slot)) == static_cast<ssize_t>(sizeof e);
}

}  // namespace

std::vector<std::string> ShareDirs() {
  const uid_t uid = geteuid();
  return {uid == 0 ? "/run" : "/run/user/" + std::to_string(uid)};
}

int OpenShare(const std::vector<std::string>& dirs) {
  const std::string name = "chunkcount-" + std::to_string(geteuid()) + ".lock";
  const auto at = [&name](int dir, int flags) {
    // Not through a symbolic link; a FIFO does not block the open, and is no regular file.
    return Uninterrupted([&] {
      return openat(dir, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | flags, 0600);
    });
  };
  for (const std::string& dir : dirs) {
    const Fd d(OpenRetrying(dir, O_RDONLY | O_DIRECTORY | O_NONBLOCK));
    if (d.fd < 0 || !Private(d.fd)) continue;
    Fd share(at(d.fd, O_CREAT | O_EXCL));
    const bool made = share.fd >= 0;
    if (!made && errno == EEXIST) share = Fd(at(d.fd, 0));
    off_t size = 0;
    if (share.fd < 0 || !OwnAlone(share.fd, size) || (size != 0 && size != kLedgerBytes)) {
      continue;
    }
    // The ledger's bytes are allocated once here, so that a full file system cannot
    // refuse an entry later, without writing over any that another run made meanwhile.
    // Where that cannot be done (a full or an odd file system, a filter on the call) a
    // file of the ledger's size will do; where neither can, a file this run made goes.
    if (size < kLedgerBytes && fallocate(share.fd, 0, 0, kLedgerBytes) != 0 &&
        ftruncate(share.fd, kLedgerBytes) != 0) {
      if (made) unlinkat(d.fd, name.c_str(), 0);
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

Lock TryLock(int fd, std::vector<CgroupKey> keys) {
  std::sort(keys.begin(), keys.end());
  for (std::size_t k = 0; k < keys.size(); ++k) {
    if (RangeLock(fd, F_OFD_SETLK, F_WRLCK, LockAt(keys[k]), 1) >= 0) continue;
    const int err = errno;
    keys.resize(k);
    Unlock(fd, keys);
    return err == EAGAIN || err == EACCES ? Lock::kBusy : Lock::kFailed;
  }
  return Lock::kTaken;
}

void Unlock(int fd, const std::vector<CgroupKey>& keys) {
  for (const CgroupKey key : keys) RangeLock(fd, F_OFD_SETLK, F_UNLCK, LockAt(key), 1);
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
