// Internal to the counting library: not installed, and not part of its interface.
// The ten-chunk stage with its collaborators passed in, so that tests can watch the
// workers count and make thread starts fail. CountChunks is CountChunksWith(file, l,
// Chunk, StartTask).
#pragma once

#include "count/count.h"
#include "count/task.h"

namespace count {

// Counts one piece; Chunk in production.
using CountFn = Count (*)(Piece data);

// Starts a detached thread; StartTask in production.
using StartFn = bool (*)(TaskFn fn, void* arg);

Count CountChunksWith(Piece file, Count l, CountFn count, StartFn start);

}  // namespace count
