#include "sys/linux/room/share.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "sys/linux/fd.h"

namespace sys {
namespace {

// Whether the file open at `fd` is this user's alone. Another user may have made a
// file of that name first in a directory that everyone may write to.
bool OwnAlone(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
         (st.st_mode & 077) == 0;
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
    if (share.fd < 0 || !OwnAlone(share.fd)) continue;
    // The entry's bytes are written once here, so that a full file system cannot
    // refuse them later.
    struct stat st {};
    if (fstat(share.fd, &st) != 0) continue;
    const std::uint64_t none = 0;
    if (st.st_size < static_cast<off_t>(sizeof none) &&
        pwrite(share.fd, &none, sizeof none, 0) != static_cast<ssize_t>(sizeof none)) {
      continue;
    }
    return std::exchange(share.fd, -1);
  }
  return -1;
}

Lock TryLock(int fd) {
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return Lock::kTaken;
    if (errno == EWOULDBLOCK) return Lock::kBusy;
    if (errno != EINTR) return Lock::kFailed;
  }
}

void Unlock(int fd) {
  while (flock(fd, LOCK_UN) != 0 && errno == EINTR) {
  }
}

std::uint64_t Pending(int fd) {
  std::uint64_t bytes = 0;
  return pread(fd, &bytes, sizeof bytes, 0) == static_cast<ssize_t>(sizeof bytes) ? bytes : 0;
}

void SetPending(int fd, std::uint64_t bytes) {
  // A write that fails leaves the entry as it was; it is only ever an estimate for
  // runs that have stopped waiting.
  (void)!pwrite(fd, &bytes, sizeof bytes, 0);
}

}  // namespace sys
