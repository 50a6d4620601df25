// Internal to the counting library: not installed, and not part of its interface.
// Workers that run as coroutines on the stage's own thread, taking turns. A small
// stage counts in less time than ten threads take to start, so its workers share
// the thread that receives from them: each counts its piece a turn at a time, so
// that all of them make progress together, then offers its count on the channel
// and stays suspended in its send until the stage has taken the value. A Coop
// belongs to one thread; starting a worker allocates nothing.
#pragma once

#include <coroutine>
#include <cstddef>

#include "chunkcount/chan.h"
#include "chunkcount/count.h"
#include "count/worker.h"

namespace count {

// The most a worker counts in one turn before the next worker's turn: small enough
// for the ten counts to advance side by side, large enough that switching costs
// nothing next to the counting.
inline constexpr std::size_t kTurnBytes = std::size_t{64} << 10;

struct Coop {
  // Each worker's coroutine frame lives in its slot here.
  static constexpr std::size_t kFrameBytes = 512;
  alignas(std::max_align_t) unsigned char frames[kChunks][kFrameBytes];
  std::coroutine_handle<> workers[kChunks];
  bool counting[kChunks] = {};  // still counting, not yet in its send
  int slots = kChunks;          // how many workers it takes
  int started = 0;
  int next = 0;  // whose turn comes next

  Coop() = default;
  Coop(const Coop&) = delete;
  Coop& operator=(const Coop&) = delete;
  // Lets each worker return from its send and frees its frame. Every started
  // worker's count must have been received by then.
  ~Coop();
};

// Starts a worker that counts `data` with `count` and sends the total on `ch`. It
// runs only in the turns RecvCoop gives it. Returns false, having started nothing,
// when `coop.slots` workers have started or its frame does not fit a slot.
bool StartCoop(Coop& coop, Piece data, Chan& ch, CountFn count);

// Receives one count from `ch`, giving the workers of `coop` turns until a sender
// offers one. Once none of them is left counting it blocks as Recv does, for
// senders on other threads.
Count RecvCoop(Chan& ch, Coop& coop);

}  // namespace count
