#include <algorithm>
#include <atomic>
#include <new>

#include "count/chan.h"
#include "count/count.h"
#include "count/parallelism.h"
#include "count/stage.h"

namespace count {
namespace {

struct Stage;

struct Worker {
  Stage* stage;
  Piece data;
};

// Everything the workers share with the stage, in one allocation. Workers are never
// joined, so the stage cannot own the channel on its stack: a worker may still be
// returning from its send after the stage has left. The last party out frees it.
struct Stage {
  Chan ch;
  CountFn count;
  std::atomic<int> refs{1};  // the stage itself, plus one per started worker
  Worker workers[kChunks];
};

void Unref(Stage* s) {
  if (s->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete s;
}

// Counts while holding a permit, so that at most the degree of parallelism count
// at once. Callers never wait on anything else while they hold it.
Count CountWithPermit(Piece data, CountFn count) {
  AcquirePermit();
  const Count n = count(data);
  ReleasePermit();
  return n;
}

// ChanChunk with its counting function passed in. The permit is released before
// the send: a worker waiting for the stage to receive must not keep others from
// counting.
void ChanCount(Piece data, Chan& ch, CountFn count) { Send(ch, CountWithPermit(data, count)); }

void* WorkerMain(void* arg) {
  auto* w = static_cast<Worker*>(arg);
  ChanCount(w->data, w->stage->ch, w->stage->count);
  Unref(w->stage);
  return nullptr;
}

}  // namespace

void ChanChunk(Piece data, Chan& ch) { ChanCount(data, ch, Chunk); }

Count ChunkSize(Count l) { return l / kChunks; }

Count CountChunksWith(Piece file, Count l, CountFn count, StartFn start) {
  // `l` is the length of `file`; a wrong one is clamped rather than read past.
  l = std::clamp<Count>(l, 0, static_cast<Count>(file.size()));
  const auto c = static_cast<std::size_t>(ChunkSize(l));
  Piece rest = file.first(static_cast<std::size_t>(l));
  Count tot = 0;

  auto* s = new (std::nothrow) Stage;
  if (s == nullptr) return CountWithPermit(rest, count);
  s->count = count;

  int started = 0;
  for (int k = 0; k < kChunks; ++k) {
    const Piece tmp = k + 1 < kChunks ? rest.first(c) : rest;
    rest = rest.subspan(tmp.size());
    Worker& w = s->workers[k];
    w = Worker{s, tmp};
    s->refs.fetch_add(1, std::memory_order_relaxed);
    if (start(WorkerMain, &w)) {
      ++started;
    } else {
      // No thread to be had: count the piece here so the total stays exact.
      s->refs.fetch_sub(1, std::memory_order_relaxed);
      tot += CountWithPermit(tmp, count);
    }
  }
  for (int k = 0; k < started; ++k) tot += Recv(s->ch);
  Unref(s);
  return tot;
}

Count CountChunks(Piece file, Count l) { return CountChunksWith(file, l, Chunk, StartTask); }

}  // namespace count
