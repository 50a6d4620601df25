// Internal to the counting library: not installed, and not part of its interface.
// The ten-chunk stage with its collaborators passed in, so that tests can watch the
// workers count, make thread starts fail and choose how the workers run.
// CountChunks is CountChunksWith(file, l, Chunk, StartTask).
#pragma once

#include "chunkcount/count.h"
#include "count/worker.h"
#include "sys/task.h"

namespace count {

// Starts a detached thread; StartTask in production.
using StartFn = bool (*)(sys::TaskFn fn, void* arg);

// Stages of at most this many bytes run their workers as coroutines on the stage's
// own thread (see coop.h): counting the whole lot there takes less time than
// starting threads and waking other processors (docs/performance.md has the runs).
inline constexpr Count kCoopMax = Count{32} << 20;

// Stages of at most `coop_max` bytes run their workers in turns as coroutines, larger
// ones on threads. A negative `coop_max` puts every stage on threads, as tests and
// fuzzers do to reach them with small buffers. Of a stage in turns, the first
// `coop_workers` workers are coroutines and the rest run on threads, as they do when
// a coroutine's frame does not fit its slot; tests take fewer than ten to reach that.
Count CountChunksWith(Piece file, Count l, CountFn count, StartFn start, Count coop_max = kCoopMax,
                      int coop_workers = kChunks);

}  // namespace count
