#include <algorithm>

#include "chunkcount/chan.h"
#include "chunkcount/count.h"
#include "chunkcount/parallelism.h"
#include "count/coop.h"
#include "count/stage.h"

namespace count {
namespace {

// What one worker is given. It lives on the stage's stack: the stage returns only
// after it has received from every worker it started, and a worker reads its
// Worker before it sends.
struct Worker {
  Piece data;
  Chan* ch;
  CountFn count;
};

// ChanChunk with its counting function passed in. The permit is released before
// the send: a worker waiting for the stage to receive must not keep others from
// counting.
void ChanCount(Piece data, Chan& ch, CountFn count) { Send(ch, CountWithPermit(data, count)); }

void* WorkerMain(void* arg) {
  const Worker w = *static_cast<const Worker*>(arg);
  ChanCount(w.data, *w.ch, w.count);
  return nullptr;
}

}  // namespace

Count CountWithPermit(Piece data, CountFn count) {
  AcquirePermit();
  const Count n = count(data);
  ReleasePermit();
  return n;
}

void ChanChunk(Piece data, Chan& ch) { ChanCount(data, ch, Chunk); }

Count ChunkSize(Count l) { return l / kChunks; }

Count CountChunksWith(Piece file, Count l, CountFn count, StartFn start) {
  // `l` is the length of `file`; a wrong one is clamped rather than read past.
  l = std::clamp<Count>(l, 0, static_cast<Count>(file.size()));
  const auto c = static_cast<std::size_t>(ChunkSize(l));
  Piece rest = file.first(static_cast<std::size_t>(l));
  Count tot = 0;

  // The channel and the workers' arguments live here: a released sender never
  // touches the channel again, so nothing outlives this call but the threads.
  // `coop` is declared after `ch`, so its workers finish their sends first.
  Chan ch;
  Worker workers[kChunks];
  Coop coop;
  const bool here = l <= kCoopMax;
  int started = 0;
  for (int k = 0; k < kChunks; ++k) {
    const Piece tmp = k + 1 < kChunks ? rest.first(c) : rest;
    rest = rest.subspan(tmp.size());
    workers[k] = Worker{tmp, &ch, count};
    if ((here && StartCoop(coop, tmp, ch, count)) || start(WorkerMain, &workers[k])) {
      ++started;
    } else {
      // No thread to be had: count the piece here so the total stays exact.
      tot += CountWithPermit(tmp, count);
    }
  }
  for (int k = 0; k < started; ++k) tot += RecvCoop(ch, coop);
  return tot;
}

Count CountChunks(Piece file, Count l) { return CountChunksWith(file, l, Chunk, StartTask); }

}  // namespace count
