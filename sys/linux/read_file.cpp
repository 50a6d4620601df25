#include "sys/read_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <optional>

#include "sys/buffer.h"
#include "sys/linux/fd.h"
#include "sys/linux/room/grant.h"
#include "sys/read_parts.h"

namespace sys {
namespace {

// Linux transfers at most 0x7ffff000 bytes per read; asking for 1 GiB at a time keeps
// every request under that, so files over 2 GiB and 4 GiB read whole.
constexpr std::size_t kMaxRequest = std::size_t{1} << 30;

// The most bytes asked of one read where the room is tight (see ReadFile).
constexpr std::size_t kTightRequest = std::size_t{1} << 20;

// A file that is not cached reads fastest in fewer, larger parts: a disk serves one
// stream better than several.
constexpr std::size_t kColdPartMin = std::size_t{128} << 20;

// Whether the file's first page is in the page cache, taken as a sign for the rest.
// One byte is asked for, into a local, so that the buffer is not touched yet. A kernel
// or file system that cannot tell (preadv2 before Linux 4.6, RWF_NOWAIT on buffered
// reads before 4.14 or on some file systems) is taken to have it cached: the plan for
// cached files reads a cold one correctly too, only less quickly.
bool FirstPageCached(int fd) {
  std::uint8_t byte = 0;
  iovec one{&byte, 1};
  const ssize_t n = preadv2(fd, &one, 1, 0, RWF_NOWAIT);
  return n == 1 || (n < 0 && errno != EAGAIN);
}

// Files of 2 GiB and more must open and be read at their offsets on 32-bit targets too.
static_assert(sizeof(off_t) == 8, "build with _FILE_OFFSET_BITS=64");

// ReportedSize's answer for a file whose size, plus the byte the buffer adds, cannot
// be addressed (a file over 4 GiB on a 32-bit target).
constexpr std::size_t kTooLarge = SIZE_MAX;

// The size a regular file reports, 0 when it reports none (FIFOs, /proc files), or
// kTooLarge.
std::size_t ReportedSize(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return 0;
  if (static_cast<std::uint64_t>(st.st_size) >= kTooLarge) return kTooLarge;
  return static_cast<std::size_t>(st.st_size);
}

// Writes a byte every 4 KiB, the smallest page of any Linux target, in [from, to) of
// `data`, so that its memory is taken now rather than when it is filled. The bytes
// stay zero.
void Touch(std::uint8_t* data, std::size_t from, std::size_t to) {
  constexpr std::size_t kSmallestPage = 4096;
  for (std::size_t i = from; i < to; i += kSmallestPage) {
    *static_cast<volatile std::uint8_t*>(data + i) = 0;
  }
}

// One part of a parallel read: the bytes `span` names, into the buffer at `data`.
struct Part {
  int fd;
  std::uint8_t* data;
  PartSpan* span;
  const ReadPlan* plan;
  bool advise;  // ask the kernel to read the part ahead
  // Where the buffer is charged first: the end of the part's pages, and the parts
  // whose pages are still to be touched, which every reader waits for.
  std::size_t touch_to;
  std::atomic<int>* untouched;
};

void TouchedPart(Part& p) {
  Touch(p.data, p.span->start, p.touch_to);
  if (p.untouched->fetch_sub(1) == 1) p.untouched->notify_all();
}

void AllTouched(std::atomic<int>& untouched) {
  for (int n; (n = untouched.load()) != 0;) untouched.wait(n);
}

void ReadPart(Part& p) {
  // The whole part will be read: ask the kernel to read it ahead. It reads at most
  // one readahead window per call, so on disk this only starts the part; the
  // prefetch thread below queues the rest. Cached files read faster with it too.
  PartSpan& s = *p.span;
  if (p.advise) {
    posix_fadvise(p.fd, static_cast<off_t>(s.start), static_cast<off_t>(s.want),
                  POSIX_FADV_WILLNEED);
  }
  while (s.got < s.want) {
    const std::size_t ask = std::min(s.want - s.got, p.plan->max_request);
    const std::int64_t n = p.plan->read_at(p.fd, p.data + s.start + s.got, ask, s.start + s.got);
    if (n < 0) {
      if (errno == EINTR) continue;
      s.err = errno;
      return;
    }
    if (n == 0) return;  // the file is shorter than it said
    s.got += static_cast<std::size_t>(n);
  }
}

void* ReadPartThread(void* arg) {
  Part& p = *static_cast<Part*>(arg);
  if (p.untouched != nullptr) {
    TouchedPart(p);
    AllTouched(*p.untouched);
  }
  ReadPart(p);
  return nullptr;
}

// A file that is not cached gets one more thread that asks the kernel to read the
// whole file ahead, in order, one step per call, until the readers are done. Then the
// disk is kept busy whatever the readers' pace: they copy, and take the page faults
// of the fresh buffer, while the next requests are already in flight. Without it the
// only requests are those the readers' own reads start, and readers that stall on
// faults leave the disk idle. The kernel cuts a step that is larger than the
// device's readahead window short, so the step is kept small.
constexpr std::size_t kPrefetchStep = std::size_t{1} << 20;

struct Prefetch {
  int fd;
  std::size_t size;
  std::atomic<bool> done{false};  // set once the readers have returned
};

void* PrefetchThread(void* arg) {
  auto& p = *static_cast<Prefetch*>(arg);
  for (std::size_t off = 0; off < p.size && !p.done.load(std::memory_order_relaxed);
       off += kPrefetchStep) {
    posix_fadvise(p.fd, static_cast<off_t>(off),
                  static_cast<off_t>(std::min(kPrefetchStep, p.size - off)), POSIX_FADV_WILLNEED);
  }
  return nullptr;
}

// Reads the first `size` bytes of the file into `buf` on up to plan.readers()
// threads, one part each, with the prefetch thread besides when the file is not
// `cached`. `advise` allows asking the kernel to read ahead, which fills page cache
// faster than it is reclaimed: only when the room holds that cache beside the buffer.
// With `charge`, the readers first touch the whole buffer, each its own part, and
// none reads before all are done; then the hold is told. Returns 0, with buf.size the
// bytes read up to the first short part, or the errno of the first part that failed.
int ReadInParallel(int fd, Buffer& buf, std::size_t size, const ReadPlan& plan, bool cached,
                   bool advise, MemoryHold* charge) {
  PartSpan span[kMaxParts];
  const int parts = CutParts(size, cached ? kPartMin : kColdPartMin, plan.readers(), span);
  Part part[kMaxParts];
  pthread_t thread[kMaxParts];
  bool started[kMaxParts] = {};
  std::atomic<int> untouched{parts};
  for (int k = 0; k < parts; ++k) {
    const std::size_t end = k + 1 < parts ? span[k + 1].start : buf.cap;
    part[k] = Part{fd, buf.data, &span[k], &plan, advise, end, charge ? &untouched : nullptr};
    // Part 0 is read here; a part whose thread cannot be had is read here too.
    if (k > 0) started[k] = pthread_create(&thread[k], nullptr, ReadPartThread, &part[k]) == 0;
  }
  if (charge != nullptr) {
    for (int k = 0; k < parts; ++k) {
      if (!started[k]) TouchedPart(part[k]);
    }
    AllTouched(untouched);
    Charged(*charge);
  }
  // Started after the readers, so that under a thread limit a reader comes first. A
  // file read in one part goes without, which measured faster (docs/performance.md).
  Prefetch prefetch{fd, size};
  pthread_t prefetcher;
  const bool prefetching = advise && !cached && parts > 1 &&
                           pthread_create(&prefetcher, nullptr, PrefetchThread, &prefetch) == 0;
  for (int k = 0; k < parts; ++k) {
    if (!started[k]) ReadPart(part[k]);
  }
  for (int k = 0; k < parts; ++k) {
    if (started[k]) pthread_join(thread[k], nullptr);
  }
  if (prefetching) {
    prefetch.done.store(true, std::memory_order_relaxed);
    pthread_join(prefetcher, nullptr);
  }
  return PartsOutcome(span, parts, buf.size);
}

std::int64_t Pread(std::intptr_t fd, void* dst, std::size_t n, std::uint64_t offset) {
  return pread(static_cast<int>(fd), dst, n, static_cast<off_t>(offset));
}

}  // namespace

ReadPlan DefaultPlan(int (*readers)()) { return ReadPlan{readers, kMaxRequest, Pread, true}; }

namespace {

// Whether reading this file may take more than kUncheckedBelow of memory: a large
// regular file, or a stream of unknown length. (A directory fails its first read.)
bool NeedsBudget(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return false;
  return !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) + 1 >= kUncheckedBelow;
}

}  // namespace

ReadResult ReadFile(const std::string& path, const ReadPlan& plan) {
  ReadResult r;
  // The room is read before the file is opened, while descriptors for the cgroup
  // files are surely free; it bounds every later reading that finds none. No lock is
  // held across the open, which may block (a FIFO, a stalled mount).
  struct stat named {};
  const bool known = stat(path.c_str(), &named) == 0;
  ShareHandle share;
  std::optional<MemoryHold> hold;  // ended before `share`
  const auto start_hold = [&] { hold.emplace(OwnRoomSystem(share)); };
  if (plan.budget && known && NeedsBudget(named)) start_hold();

  const int fd = OpenRetrying(path);
  if (fd < 0) {
    r.err = OsError("open", path, errno);
    return r;
  }
  const Fd closer(fd);
  const auto fail = [&](int errnum) {
    r.err = OsError("read", path, errnum);
    r.file = Buffer();
    return std::move(r);
  };

  // A regular file's buffer is allocated once at its size, plus one byte so that
  // the read that meets end of file needs no growth. A memory cgroup never fails an
  // allocation but kills the process that touches too much, so the room is asked
  // before every reservation.
  const std::size_t reported = ReportedSize(fd);
  if (reported == kTooLarge) return fail(ENOMEM);  // at once, not after reading what fits
  const std::size_t first = reported > 0 ? reported + 1 : kUnknownSizeStart;
  const auto grant = [&](std::size_t want, std::size_t cache, bool slow) -> Granted {
    if (!plan.budget || want < kUncheckedBelow) return Granted{want, false, true};
    // The name changed between stat and open, to a larger file or a stream.
    if (!hold) start_hold();
    return Grant(*hold, want, cache, slow);
  };
  // Charges a grant that asks for it: touches the buffer from `from` on.
  const auto charge = [&](const Granted& g, Buffer& buf, std::size_t from) {
    if (!g.charge_first) return;
    Touch(buf.data, from, buf.cap);
    Charged(*hold);
  };
  Buffer& buf = r.file;
  const std::size_t rounded = Rounded(first);
  if (rounded == 0) return fail(ENOMEM);
  // Asked only where it matters: for the cut of a parallel read, and under a limit.
  const bool cached = (reported < kParallelMin && !(hold && Limited(*hold))) || FirstPageCached(fd);
  const Granted g = grant(rounded, reported, !cached);
  if (g.bytes < rounded || !Reserve(buf, first)) return fail(ENOMEM);
  // Under a limit where the file's page cache does not fit beside the buffer, the
  // kernel's own read-ahead window may not either: it would be refused page by page,
  // and the read thrash against the limit. Then the kernel reads only what each
  // request asks, in small requests.
  ReadPlan step = plan;
  if (g.charge_first && !g.advise) {
    posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
    step.max_request = std::min(plan.max_request, kTightRequest);
  }

  if (reported >= kParallelMin) {
    const int err = ReadInParallel(fd, buf, reported, step, cached, g.advise,
                                   g.charge_first ? &*hold : nullptr);
    // Read, the buffer is charged whether or not it was touched first.
    if (hold) Charged(*hold);
    if (err != 0) return fail(err);
    // Go on from there, in case the file grew.
    if (lseek(fd, static_cast<off_t>(buf.size), SEEK_SET) < 0) return fail(errno);
  } else {
    charge(g, buf, 0);
  }
  for (;;) {
    if (buf.size == buf.cap) {
      // More bytes than the file reported, or a file of unknown size: double, or take
      // what memory is left, as a fresh reading of the room allows. The full buffer is
      // in the cgroups' usage now.
      if (hold) Charged(*hold);
      const std::size_t old_cap = buf.cap;
      const Granted more =
          old_cap > SIZE_MAX / 2 ? Granted{} : grant(Rounded(2 * old_cap) - old_cap, 0, true);
      if (more.bytes == 0 || !Reserve(buf, old_cap + more.bytes)) return fail(ENOMEM);
      charge(more, buf, old_cap);
    }
    const std::size_t want = std::min(buf.cap - buf.size, step.max_request);
    const ssize_t n = read(fd, buf.data + buf.size, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    if (n == 0) return r;
    buf.size += static_cast<std::size_t>(n);
  }
}

}  // namespace sys
