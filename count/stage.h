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

// Stages of at most this many bytes start their workers on the stage's own
// processor (see StayNearby): counting the whole lot there takes less time than
// waking other processors, tens of microseconds each in a virtual machine.
inline constexpr Count kNearbyMax = Count{4} << 20;

Count CountChunksWith(Piece file, Count l, CountFn count, StartFn start);

}  // namespace count
