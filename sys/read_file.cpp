// The whole-file read, the same on every system: the first reservation at the size
// the file reports, the parts read at once, and the reads to the true end of file.
// What differs between systems goes through file_calls.h.
#include "sys/read_file.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <utility>

#include "sys/buffer.h"
#include "sys/file_calls.h"
#include "sys/read_parts.h"

namespace sys {
namespace {

// The most bytes asked of one read where the room is tight (see ReadFile).
constexpr std::size_t kTightRequest = std::size_t{1} << 20;

// A file that is not cached reads fastest in fewer, larger parts: a disk serves one
// stream better than several.
constexpr std::size_t kColdPartMin = std::size_t{128} << 20;

// Writes a byte every 4 KiB, the smallest page of any target, in [from, to) of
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
  ReadState* state;
  std::uint8_t* data;
  PartSpan* span;
  const ReadPlan* plan;
  bool advise;  // ask the system to read the part ahead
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

void ReadPart(Part& p, bool on_thread) {
  PartSpan& s = *p.span;
  const std::intptr_t file = BeginPart(*p.state, s, on_thread, p.advise);
  while (s.got < s.want) {
    const std::size_t ask = std::min(s.want - s.got, p.plan->max_request);
    const std::int64_t n = p.plan->read_at(file, p.data + s.start + s.got, ask, s.start + s.got);
    if (n < 0) {
      s.err = LastError();
      break;
    }
    if (n == 0) break;  // the file is shorter than it said
    s.got += static_cast<std::size_t>(n);
  }
  EndPart(*p.state, file);
}

// Reads the first `size` bytes of the file into `buf` on up to plan.readers()
// threads, one part each, with the system's prefetch besides when the file is not
// `cached`. `advise` allows asking the system to read ahead, which fills page cache
// faster than it is reclaimed: only when the room holds that cache beside the buffer.
// With `charge`, the readers first touch the whole buffer, each its own part, and
// none reads before all are done; then the memory check is told. Returns 0, with
// buf.size the bytes read up to the first short part, or the error of the first part
// that failed.
int ReadInParallel(ReadState& st, Buffer& buf, std::size_t size, const ReadPlan& plan, bool cached,
                   bool advise, bool charge) {
  PartSpan span[kMaxParts];
  const int parts = CutParts(size, cached ? kPartMin : kColdPartMin, plan.readers(), span);
  Part part[kMaxParts];
  PartThread thread[kMaxParts];
  bool started[kMaxParts] = {};
  std::atomic<int> untouched{parts};
  for (int k = 0; k < parts; ++k) {
    const std::size_t end = k + 1 < parts ? span[k + 1].start : buf.cap;
    part[k] = Part{&st, buf.data, &span[k], &plan, advise, end, charge ? &untouched : nullptr};
    // Part 0 is read here; a part whose thread cannot be had is read here too.
    if (k > 0) started[k] = StartPart(thread[k], &part[k]);
  }
  if (charge) {
    for (int k = 0; k < parts; ++k) {
      if (!started[k]) TouchedPart(part[k]);
    }
    AllTouched(untouched);
    Charged(st);
  }
  // Started after the readers, so that under a thread limit a reader comes first. A
  // file read in one part goes without, which measured faster (docs/performance.md).
  const bool prefetching = advise && !cached && parts > 1 && StartPrefetch(st, size);
  for (int k = 0; k < parts; ++k) {
    if (!started[k]) ReadPart(part[k], false);
  }
  for (int k = 0; k < parts; ++k) {
    if (started[k]) JoinPart(thread[k]);
  }
  if (prefetching) StopPrefetch(st);
  return PartsOutcome(span, parts, buf.size);
}

}  // namespace

void* ReadPartThread(void* part) {
  Part& p = *static_cast<Part*>(part);
  if (p.untouched != nullptr) {
    TouchedPart(p);
    AllTouched(*p.untouched);
  }
  ReadPart(p, true);
  return nullptr;
}

ReadResult ReadFile(const std::string& path, const ReadPlan& plan) {
  ReadResult r;
  ReadState st;
  if (const int err = Open(st, path); err != 0) {
    r.err = OsError("open", path, err);
    return r;
  }
  const auto fail = [&](int err) {
    r.err = OsError("read", path, err);
    r.file = Buffer();
    return std::move(r);
  };

  // A regular file's buffer is allocated once at its size, plus one byte so that the
  // read that meets end of file needs no growth. Where the system does not refuse an
  // allocation it cannot back (a memory cgroup kills the process that touches too
  // much instead), the memory check is asked before every reservation.
  const std::size_t reported = ReportedSize(st);
  if (reported == kTooLarge) return fail(NoMemoryError());  // at once, not after what fits
  const std::size_t first = reported > 0 ? reported + 1 : kUnknownSizeStart;
  const std::size_t rounded = Rounded(first);
  if (rounded == 0) return fail(NoMemoryError());
  Buffer& buf = r.file;
  const bool cached = LooksCached(st, reported);
  const Granted g = Ask(st, rounded, reported, !cached);
  r.give_back = g.give_back;
  if (g.bytes < rounded || !Reserve(buf, first)) return fail(NoMemoryError());
  // Where the file's page cache does not fit beside the buffer, the system's own
  // read-ahead may not either: it would be refused page by page, and the read thrash
  // against the limit. Then the system reads only what each request asks, in small
  // requests.
  ReadPlan step = plan;
  if (g.charge_first && !g.advise) {
    ReadNoMoreThanAsked(st);
    step.max_request = std::min(plan.max_request, kTightRequest);
  }

  if (reported >= kParallelMin) {
    const int err = ReadInParallel(st, buf, reported, step, cached, g.advise, g.charge_first);
    // Read, the buffer is in use whether or not it was touched first.
    Charged(st);
    if (err != 0) return fail(err);
  } else if (g.charge_first) {
    Touch(buf.data, 0, buf.cap);
    Charged(st);
  }
  // Then on to the true end of file, from where the parts stopped, in case it grew.
  for (;;) {
    if (buf.size == buf.cap) {
      // More bytes than the file reported, or a file of unknown size: double, or take
      // what memory is left, as a fresh check allows. The full buffer is in use now.
      Charged(st);
      const std::size_t old_cap = buf.cap;
      const std::size_t doubled = old_cap > SIZE_MAX / 2 ? 0 : Rounded(2 * old_cap);
      const Granted more = doubled > old_cap ? Ask(st, doubled - old_cap, 0, true) : Granted{};
      r.give_back = r.give_back || more.give_back;
      if (more.bytes == 0 || !Reserve(buf, old_cap + more.bytes)) return fail(NoMemoryError());
      if (more.charge_first) {
        Touch(buf.data, old_cap, buf.cap);
        Charged(st);
      }
    }
    const std::size_t want = std::min(buf.cap - buf.size, step.max_request);
    const std::int64_t n = ReadNext(st, buf.data + buf.size, want, buf.size);
    if (n < 0) return fail(LastError());
    if (n == 0) return r;
    buf.size += static_cast<std::size_t>(n);
  }
}

}  // namespace sys
