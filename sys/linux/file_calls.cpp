// The Linux calls of the whole-file read: descriptors, pread and read, posix_fadvise,
// pthreads, and the memory check of sys/linux/room/.
#include "sys/file_calls.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string_view>

#include "sys/buffer.h"
#include "sys/linux/fd.h"
#include "sys/linux/room/grant.h"

namespace sys {
namespace {

// Files of 2 GiB and more must open and be read at their offsets on 32-bit targets too.
static_assert(sizeof(off_t) == 8, "build with _FILE_OFFSET_BITS=64");

constexpr std::string_view kStdin = "/dev/stdin";

// Whether reading this file goes through the memory check: a regular file whose first
// reservation, its size and a byte as the buffer rounds them, is checked, or a stream
// of unknown length. (A directory fails its first read.)
bool NeedsBudget(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return false;
  if (!S_ISREG(st.st_mode)) return true;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  return size >= SIZE_MAX - 1 || Checked(Rounded(static_cast<std::size_t>(size) + 1));
}

void StartHold(ReadState& s) { s.hold.emplace(OwnRoomSystem(s.share)); }

bool StdinIsASocket() {
  struct stat st {};
  return fstat(STDIN_FILENO, &st) == 0 && S_ISSOCK(st.st_mode);
}

// A file that is not cached gets one more thread that asks the kernel to read the
// whole file ahead, in order, one step per call, until the readers are done. Then the
// disk is kept busy whatever the readers' pace: they copy, and take the page faults
// of the fresh buffer, while the next requests are already in flight. Without it the
// only requests are those the readers' own reads start, and readers that stall on
// faults leave the disk idle. The kernel cuts a step that is larger than the
// device's readahead window short, so the step is kept small.
constexpr std::size_t kPrefetchStep = std::size_t{1} << 20;

void* PrefetchThread(void* arg) {
  auto& s = *static_cast<ReadState*>(arg);
  for (std::size_t off = 0;
       off < s.prefetch_size && !s.prefetch_done.load(std::memory_order_relaxed);
       off += kPrefetchStep) {
    posix_fadvise(s.fd, static_cast<off_t>(off),
                  static_cast<off_t>(std::min(kPrefetchStep, s.prefetch_size - off)),
                  POSIX_FADV_WILLNEED);
  }
  return nullptr;
}

std::int64_t Pread(std::intptr_t fd, void* dst, std::size_t n, std::uint64_t offset) {
  return Uninterrupted(
      [&] { return pread(static_cast<int>(fd), dst, n, static_cast<off_t>(offset)); });
}

// Reads what a stream gives next, waiting where standard input was left
// non-blocking.
std::int64_t ReadStream(int fd, void* dst, std::size_t n) {
  for (;;) {
    const ssize_t got = Uninterrupted([&] { return read(fd, dst, n); });
    if (got >= 0 || errno != EAGAIN) return got;
    pollfd ready{fd, POLLIN, 0};
    if (Uninterrupted([&ready] { return poll(&ready, 1, -1); }) < 0) return -1;
  }
}

}  // namespace

ReadState::~ReadState() {
  if (owned && fd >= 0) close(fd);
}

ReadPlan DefaultPlan(int (*readers)()) { return ReadPlan{readers, kMaxRequest, Pread}; }

int Open(ReadState& s, const std::string& path) {
  // The room is read before the file is opened, while descriptors for the cgroup
  // files are surely free; it bounds every later reading that finds none. No lock is
  // held across the open, which may block (a FIFO, a stalled mount).
  struct stat named {};
  if (stat(path.c_str(), &named) == 0 && NeedsBudget(named)) StartHold(s);
  s.fd = OpenRetrying(path);
  if (s.fd >= 0) return 0;
  const int err = errno;
  // Opening /dev/stdin opens what descriptor 0 names afresh, from its start and
  // without the flags the parent set, but a socket cannot be opened so: then the
  // descriptor is read where it stands.
  if (err == ENXIO && path == kStdin && StdinIsASocket()) {
    s.fd = STDIN_FILENO;
    s.owned = false;
    return 0;
  }
  return err;
}

std::size_t ReportedSize(ReadState& s) {
  struct stat st {};
  if (fstat(s.fd, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  s.regular = true;
  if (st.st_size <= 0) return 0;
  if (static_cast<std::uint64_t>(st.st_size) >= kTooLarge) return kTooLarge;
  return static_cast<std::size_t>(st.st_size);
}

// Asked only where it matters: for the cut of a parallel read, and under a limit. One
// byte is asked for, into a local, so that the buffer is not touched yet. A kernel or
// file system that cannot tell (preadv2 before Linux 4.6, RWF_NOWAIT on buffered
// reads before 4.14 or on some file systems) is taken to have it cached: the plan for
// cached files reads a cold one correctly too, only less quickly.
bool LooksCached(ReadState& s, std::size_t reported) {
  if (reported < kParallelMin && !(s.hold && Limited(*s.hold))) return true;
  std::uint8_t byte = 0;
  iovec one{&byte, 1};
  const ssize_t n = preadv2(s.fd, &one, 1, 0, RWF_NOWAIT);
  return n == 1 || (n < 0 && errno != EAGAIN);
}

// A memory cgroup never fails an allocation but kills the process that touches too
// much, so the room is asked before every reservation.
Granted Ask(ReadState& s, std::size_t want, std::size_t cache, bool slow) {
  if (!Checked(want)) return Granted{want, false, true};
  // The name changed between stat and open, to a larger file or a stream.
  if (!s.hold) StartHold(s);
  return Grant(*s.hold, want, cache, slow);
}

void Charged(ReadState& s) {
  if (s.hold) Charged(*s.hold);
}

void ReadNoMoreThanAsked(ReadState& s) { posix_fadvise(s.fd, 0, 0, POSIX_FADV_RANDOM); }

std::intptr_t BeginPart(ReadState& s, const PartSpan& span, bool /*on_thread*/, bool advise) {
  // The whole part will be read: ask the kernel to read it ahead. It reads at most
  // one readahead window per call, so on disk this only starts the part; the
  // prefetch thread queues the rest. Cached files read faster with it too.
  if (advise) {
    posix_fadvise(s.fd, static_cast<off_t>(span.start), static_cast<off_t>(span.want),
                  POSIX_FADV_WILLNEED);
  }
  return s.fd;
}

void EndPart(ReadState& /*s*/, std::intptr_t /*file*/) {}

bool StartPart(PartThread& thread, void* part) {
  return pthread_create(&thread, nullptr, ReadPartThread, part) == 0;
}

void JoinPart(PartThread& thread) { pthread_join(thread, nullptr); }

bool StartPrefetch(ReadState& s, std::size_t size) {
  s.prefetch_size = size;
  s.prefetch_done.store(false, std::memory_order_relaxed);
  return pthread_create(&s.prefetcher, nullptr, PrefetchThread, &s) == 0;
}

void StopPrefetch(ReadState& s) {
  s.prefetch_done.store(true, std::memory_order_relaxed);
  pthread_join(s.prefetcher, nullptr);
}

std::int64_t ReadNext(ReadState& s, void* dst, std::size_t n, std::size_t offset) {
  // A regular file goes on from `offset` (where the parallel parts stopped) with
  // plain reads, which a file that grows meanwhile serves to its new end.
  if (s.regular && s.position != offset) {
    if (lseek(s.fd, static_cast<off_t>(offset), SEEK_SET) < 0) return -1;
    s.position = offset;
  }
  const std::int64_t got = ReadStream(s.fd, dst, n);
  if (got > 0) s.position += static_cast<std::size_t>(got);
  return got;
}

int LastError() { return errno; }

int NoMemoryError() { return ENOMEM; }

}  // namespace sys
