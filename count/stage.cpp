#include "count/stage.h"

#include <algorithm>

#include "chunkcount/chan.h"
#include "chunkcount/count.h"
#include "count/coop.h"
#include "count/worker.h"

namespace count {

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
  ThreadWork work[kChunks];
  Coop coop;
  const bool in_turns = l <= kCoopMax;
  int started = 0;
  for (int k = 0; k < kChunks; ++k) {
    const Piece tmp = k + 1 < kChunks ? rest.first(c) : rest;
    rest = rest.subspan(tmp.size());
    work[k] = ThreadWork{tmp, &ch, count};
    if ((in_turns && StartCoop(coop, tmp, ch, count)) || start(ThreadWorkerMain, &work[k])) {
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
