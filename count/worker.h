// Internal to the counting library: not installed, and not part of its interface.
// What each worker of the ten-chunk stage does, whether it runs on a thread of its
// own or as a coroutine on the stage's thread: count its piece while holding a
// permit, then send the count. Thread-safe.
#pragma once

#include "chunkcount/chan.h"
#include "chunkcount/count.h"

namespace count {

// Counts one piece; Chunk in production.
using CountFn = Count (*)(Piece data);

// Counts `data` while holding a permit, so that at most the degree of parallelism
// count at once. Callers never wait on anything else while they hold it.
Count CountWithPermit(Piece data, CountFn count);

// What a worker on a thread of its own is given. The stage keeps it until it has
// received from that worker, and the worker reads it before it sends.
struct ThreadWork {
  Piece data;
  Chan* ch;
  CountFn count;
};

// The body of a worker thread, for StartTask: `work` is a ThreadWork. It counts the
// piece, sends the count and returns once the count has been received.
void* ThreadWorkerMain(void* work);

}  // namespace count
