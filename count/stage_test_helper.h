// Internal to the counting library, for its tests and fuzzers alone: ways to reach
// every path of the ten-chunk stage with small buffers, which the shipped code takes
// only for large ones or when the system refuses something. Not thread-safe: set
// the frame room only while no stage runs.
#pragma once

#include <cstddef>

#include "chunkcount/count.h"
#include "count/stage.h"
#include "count/worker.h"

namespace count {

// Runs every worker of the stage on a thread of its own, whatever the stage's size.
Count CountOnThreadsForTest(Piece file, CountFn count, StartFn start);

// Runs the stage in turns, whatever its size, with its first `coroutines` workers
// as coroutines and the rest on threads.
Count CountInTurnsForTest(Piece file, CountFn count, StartFn start, int coroutines);

// Sets how many bytes of its slot a worker's coroutine frame may take, at most
// Coop::kFrameBytes (the default), so that a frame too large for its slot can be
// staged; returns the room set before.
std::size_t SetCoopFrameRoomForTest(std::size_t bytes);

}  // namespace count
