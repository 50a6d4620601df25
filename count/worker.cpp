#include "count/worker.h"

#include "chunkcount/parallelism.h"

namespace count {
namespace {

// ChanChunk with its counting function passed in. The permit is released before
// the send: a worker waiting for the stage to receive must not keep others from
// counting.
void ChanCount(Piece data, Chan& ch, CountFn count) { Send(ch, CountWithPermit(data, count)); }

}  // namespace

Count CountWithPermit(Piece data, CountFn count) {
  AcquirePermit();
  const Count n = count(data);
  ReleasePermit();
  return n;
}

void ChanChunk(Piece data, Chan& ch) { ChanCount(data, ch, Chunk); }

void* ThreadWorkerMain(void* work) {
  const ThreadWork w = *static_cast<const ThreadWork*>(work);
  ChanCount(w.data, *w.ch, w.count);
  return nullptr;
}

}  // namespace count
