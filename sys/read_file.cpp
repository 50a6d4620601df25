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

// The buffer as the memory check lets it grow (see Granted): every reservation granted
// before it is made; where a grant is to be charged first, its pages touched before any
// byte is read into them, and the check told once they are in use. The read itself
// only reserves, reads and grows.
struct Charge {
  ReadState& st;
  Buffer& buf;
  Granted last{};                 // the latest grant
  std::size_t fresh_from = 0;     // where its pages begin
  bool give_back = false;         // of any grant
  std::atomic<int> untouched{0};  // parts whose pages are still to be touched
};

// Reserves room for `cap` bytes, or with `partly` for as many of them as are granted,
// from a fresh grant; what the buffer held before is in use by now. `cache` and `slow`
// are Ask's. False, the buffer unchanged, where the memory cannot be had.
bool Grow(Charge& c, std::size_t cap, bool partly, std::size_t cache, bool slow) {
  Charged(c.st);
  const std::size_t had = c.buf.cap;
  const std::size_t rounded = Rounded(cap);
  if (rounded <= had) return false;
  const Granted g = Ask(c.st, rounded - had, cache, slow);
  c.give_back = c.give_back || g.give_back;
  if (g.bytes == 0 || (!partly && g.bytes < rounded - had)) return false;
  if (!Reserve(c.buf, partly ? had + g.bytes : cap)) return false;
  c.last = g;
  c.fresh_from = had;
  return true;
}

// Touches the latest grant's pages in [from, to), where they are to be charged first.
void TouchFresh(Charge& c, std::size_t from, std::size_t to) {
  if (c.last.charge_first) Touch(c.buf.data, std::max(from, c.fresh_from), to);
}

// Touches all of the latest grant's pages where they are to be charged first, and then
// tells the check.
void ChargeFresh(Charge& c) {
  if (!c.last.charge_first) return;
  TouchFresh(c, c.fresh_from, c.buf.cap);
  Charged(c.st);
}

// One part of a parallel read: the bytes `span` names, into the charged buffer.
struct Part {
  Charge* charge;
  PartSpan* span;
  const ReadPlan* plan;
  std::size_t touch_to;  // the end of the part's pages, touched first where so granted
};

void TouchedPart(Part& p) {
  TouchFresh(*p.charge, p.span->start, p.touch_to);
  if (p.charge->untouched.fetch_sub(1) == 1) p.charge->untouched.notify_all();
}

void AllTouched(std::atomic<int>& untouched) {
  for (int n; (n = untouched.load()) != 0;) untouched.wait(n);
}

void ReadPart(Part& p, bool on_thread) {
  PartSpan& s = *p.span;
  Charge& c = *p.charge;
  const std::intptr_t file = BeginPart(c.st, s, on_thread, c.last.advise);
  while (s.got < s.want) {
    const std::size_t ask = std::min(s.want - s.got, p.plan->max_request);
    const std::int64_t n =
        p.plan->read_at(file, c.buf.data + s.start + s.got, ask, s.start + s.got);
    if (n < 0) {
      s.err = LastError();
      break;
    }
    if (n == 0) break;  // the file is shorter than it said
    s.got += static_cast<std::size_t>(n);
  }
  EndPart(c.st, file);
}

// Reads the first `size` bytes of the file into the buffer on up to plan.readers()
// threads, one part each, with the system's prefetch besides when the file is not
// `cached` and the grant allows read-ahead (page cache asked for ahead fills memory
// faster than it is reclaimed). Where the grant is to be charged first, the readers
// first touch the whole buffer, each its own part, and none reads before all are done;
// then the memory check is told. Returns 0, with the buffer's size the bytes read up
// to the first short part, or the error of the first part that failed.
int ReadInParallel(Charge& c, std::size_t size, const ReadPlan& plan, bool cached) {
  PartSpan span[kMaxParts];
  const int parts = CutParts(size, cached ? kPartMin : kColdPartMin, plan.readers(), span);
  Part part[kMaxParts];
  PartThread thread[kMaxParts];
  bool started[kMaxParts] = {};
  const bool charge_first = c.last.charge_first;
  c.untouched = charge_first ? parts : 0;
  for (int k = 0; k < parts; ++k) {
    const std::size_t end = k + 1 < parts ? span[k + 1].start : c.buf.cap;
    part[k] = Part{&c, &span[k], &plan, end};
    // Part 0 is read here; a part whose thread cannot be had is read here too.
    if (k > 0) started[k] = StartPart(thread[k], &part[k]);
  }
  if (charge_first) {
    for (int k = 0; k < parts; ++k) {
      if (!started[k]) TouchedPart(part[k]);
    }
    AllTouched(c.untouched);
    Charged(c.st);
  }
  // Started after the readers, so that under a thread limit a reader comes first. A
  // file read in one part goes without, which measured faster (docs/performance.md).
  const bool prefetching = c.last.advise && !cached && parts > 1 && StartPrefetch(c.st, size);
  for (int k = 0; k < parts; ++k) {
    if (!started[k]) ReadPart(part[k], false);
  }
  for (int k = 0; k < parts; ++k) {
    if (started[k]) JoinPart(thread[k]);
  }
  if (prefetching) StopPrefetch(c.st);
  return PartsOutcome(span, parts, c.buf.size);
}

}  // namespace

void* ReadPartThread(void* part) {
  Part& p = *static_cast<Part*>(part);
  if (p.charge->last.charge_first) {
    TouchedPart(p);
    AllTouched(p.charge->untouched);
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
  Charge charge{st, r.file};
  const bool cached = LooksCached(st, reported);
  const std::size_t first = reported > 0 ? reported + 1 : kUnknownSizeStart;
  if (!Grow(charge, first, false, reported, !cached)) return fail(NoMemoryError());
  // Where the file's page cache does not fit beside the buffer, the system's own
  // read-ahead may not either: it would be refused page by page, and the read thrash
  // against the limit. Then the system reads only what each request asks, in small
  // requests.
  ReadPlan step = plan;
  if (charge.last.charge_first && !charge.last.advise) {
    ReadNoMoreThanAsked(st);
    step.max_request = std::min(plan.max_request, kTightRequest);
  }

  Buffer& buf = r.file;
  if (reported >= kParallelMin) {
    const int err = ReadInParallel(charge, reported, step, cached);
    // Read, the buffer is in use whether or not it was touched first.
    Charged(st);
    if (err != 0) return fail(err);
  } else {
    ChargeFresh(charge);
  }
  // Then on to the true end of file, from where the parts stopped, in case it grew.
  for (;;) {
    if (buf.size == buf.cap) {
      // More bytes than the file reported, or a file of unknown size: double, or take
      // what memory is left, as a fresh grant allows.
      const std::size_t doubled = buf.cap > SIZE_MAX / 2 ? 0 : 2 * buf.cap;
      if (!Grow(charge, doubled, true, 0, true)) return fail(NoMemoryError());
      ChargeFresh(charge);
    }
    const std::size_t want = std::min(buf.cap - buf.size, step.max_request);
    const std::int64_t n = ReadNext(st, buf.data + buf.size, want, buf.size);
    if (n < 0) return fail(LastError());
    if (n == 0) {
      r.give_back = charge.give_back;
      return r;
    }
    buf.size += static_cast<std::size_t>(n);
  }
}

}  // namespace sys
