#include "sys/linux/room_ledger.h"

#include <fcntl.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>

namespace sys {
namespace {

constexpr std::uint64_t kPage = 4096;

// An entry's range is at most 2^32 pages (16 TiB) long, and starts on a multiple of
// that, below the largest offset.
constexpr int kEntryShift = 32;
constexpr std::uint64_t kEntries = std::uint64_t{1} << 30;

// Other runs' entries are found one query at a time. Past these bounds the others are
// taken to hold everything, which errs on the side of waiting.
constexpr int kMaxQueries = 4096;
constexpr int kMaxSpans = 256;

struct flock Range(short type, std::uint64_t start, std::uint64_t len) {
  struct flock f {};
  f.l_type = type;
  f.l_whence = SEEK_SET;
  f.l_start = static_cast<off_t>(start);
  f.l_len = static_cast<off_t>(len);
  return f;
}

int Fcntl(int fd, int cmd, struct flock* f) {
  int rc;
  do {
    rc = fcntl(fd, cmd, f);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

}  // namespace

off_t NewLedgerEntry() {
  std::uint64_t r = 0;
  if (getrandom(&r, sizeof r, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof r)) {
    // Kernels before 3.17: the process and the time tell runs apart as well.
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    r = static_cast<std::uint64_t>(getpid()) * 0x9e3779b97f4a7c15u ^
        static_cast<std::uint64_t>(t.tv_nsec) ^ static_cast<std::uint64_t>(t.tv_sec) << 30;
  }
  return static_cast<off_t>((1 + r % (kEntries - 1)) << kEntryShift);
}

std::optional<std::uint64_t> OthersPending(int fd) {
  // Ask for the first lock that would keep a write lock off [from, to); each found
  // range splits what is left in two. Locks this descriptor holds never answer.
  struct Span {
    std::uint64_t from, to;
  };
  Span todo[kMaxSpans];
  int n = 0;
  todo[n++] = Span{0, kEntries << kEntryShift};
  std::uint64_t pages = 0;
  for (int queries = 0; n > 0; ++queries) {
    const Span s = todo[--n];
    if (queries == kMaxQueries) return std::numeric_limits<std::uint64_t>::max();
    struct flock f = Range(F_WRLCK, s.from, s.to - s.from);
    if (Fcntl(fd, F_OFD_GETLK, &f) != 0) return std::nullopt;
    if (f.l_type == F_UNLCK) continue;
    const auto start = static_cast<std::uint64_t>(f.l_start);
    const std::uint64_t end = f.l_len == 0 ? s.to : start + static_cast<std::uint64_t>(f.l_len);
    pages += end - start;
    // Both sides stay to be asked; with the stack full, the rest counts as held whole.
    for (const Span side : {Span{s.from, start}, Span{end, s.to}}) {
      if (side.from >= side.to) continue;
      if (n == kMaxSpans) return std::numeric_limits<std::uint64_t>::max();
      todo[n++] = side;
    }
  }
  return pages > std::numeric_limits<std::uint64_t>::max() / kPage
             ? std::numeric_limits<std::uint64_t>::max()
             : pages * kPage;
}

bool SetPending(int fd, off_t entry, std::uint64_t bytes) {
  const auto start = static_cast<std::uint64_t>(entry);
  struct flock clear = Range(F_UNLCK, start, std::uint64_t{1} << kEntryShift);
  if (Fcntl(fd, F_OFD_SETLK, &clear) != 0) return false;
  if (bytes == 0) return true;
  const std::uint64_t pages = (bytes + kPage - 1) / kPage;
  const std::uint64_t len =
      pages < (std::uint64_t{1} << kEntryShift) ? pages : (std::uint64_t{1} << kEntryShift) - 1;
  struct flock set = Range(F_RDLCK, start, len);
  return Fcntl(fd, F_OFD_SETLK, &set) == 0;
}

}  // namespace sys
