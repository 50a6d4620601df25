#include "count/stage.h"

#include <algorithm>

#include "chunkcount/chan.h"
#include "chunkcount/count.h"
#include "count/coop.h"
#include "count/stage_test_helper.h"
#include "count/worker.h"
#include "sys/task.h"

namespace count {
namespace {

// A stage's thread workers run on the stacks set aside for a process's first tasks.
static_assert(kChunks <= sys::kReservedStacks);

// Cuts `file` into the ten pieces and starts a worker on each: a coroutine in `coop`
// when there is one, else a thread. A piece no worker can take is counted here, so
// the total stays exact. Receives from every worker it started.
//
// The workers' arguments live here: a worker reads its own before it sends, and a
// released sender never touches `ch` again, so nothing outlives this call but the
// threads.
Count RunStage(Piece file, CountFn count, StartFn start, Chan& ch, Coop* coop) {
  const auto c = static_cast<std::size_t>(ChunkSize(static_cast<Count>(file.size())));
  Piece rest = file;
  Count tot = 0;
  ThreadWork work[kChunks];
  int started = 0;
  for (int k = 0; k < kChunks; ++k) {
    const Piece tmp = k + 1 < kChunks ? rest.first(c) : rest;
    rest = rest.subspan(tmp.size());
    work[k] = ThreadWork{tmp, &ch, count};
    if ((coop != nullptr && StartCoop(*coop, tmp, ch, count)) ||
        start(ThreadWorkerMain, &work[k])) {
      ++started;
    } else {
      tot += CountWithPermit(tmp, count);
    }
  }
  for (int k = 0; k < started; ++k) tot += coop != nullptr ? RecvCoop(ch, *coop) : Recv(ch);
  return tot;
}

// The two ways to run the stage are functions of their own, never inlined into the
// caller, so that the thread path's frame does not hold the coroutine frames: the
// stage runs on the caller's stack, which may be small.
[[gnu::noinline]] Count CountOnThreads(Piece file, CountFn count, StartFn start) {
  Chan ch;
  return RunStage(file, count, start, ch, nullptr);
}

[[gnu::noinline]] Count CountInTurns(Piece file, CountFn count, StartFn start, int coop_workers) {
  // `coop` is declared after `ch`, so its workers finish their sends first.
  Chan ch;
  Coop coop;
  coop.slots = std::clamp(coop_workers, 0, kChunks);
  return RunStage(file, count, start, ch, &coop);
}

}  // namespace

Count ChunkSize(Count l) { return l / kChunks; }

Count CountChunksWith(Piece file, Count l, CountFn count, StartFn start) {
  // `l` is the length of `file`; a wrong one is clamped rather than read past.
  l = std::clamp<Count>(l, 0, static_cast<Count>(file.size()));
  file = file.first(static_cast<std::size_t>(l));
  return l <= kCoopMax ? CountInTurns(file, count, start, kChunks)
                       : CountOnThreads(file, count, start);
}

Count CountOnThreadsForTest(Piece file, CountFn count, StartFn start) {
  return CountOnThreads(file, count, start);
}

Count CountInTurnsForTest(Piece file, CountFn count, StartFn start, int coroutines) {
  return CountInTurns(file, count, start, coroutines);
}

Count CountChunks(Piece file, Count l) { return CountChunksWith(file, l, Chunk, sys::StartTask); }

}  // namespace count
