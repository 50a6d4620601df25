// Internal to the counting library: not installed, and not part of its interface.
// The ten-chunk stage with its collaborators passed in, so that tests can watch the
// workers count and make thread starts fail (count/stage_test_helper.h has the rest).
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

// Stages of at most kCoopMax bytes run their workers in turns as coroutines, larger
// ones on threads. A worker whose coroutine frame does not fit its slot runs on a
// thread, and a piece whose thread the system refuses is counted by the stage.
Count CountChunksWith(Piece file, Count l, CountFn count, StartFn start);

}  // namespace count
