// A channel of counts with capacity 0: a send completes only when a receiver takes
// the value. Any number of threads may send and receive at once.
//
// Lifetime: a Chan must outlive every Send and Recv that uses it while they run,
// and nothing more. Once a receiver has taken a sender's value, that sender touches
// neither the channel nor the receiver again, so the channel may be destroyed as
// soon as its last Recv has returned, even while the senders it released are still
// returning from Send.
#pragma once

#include <cstddef>

#include "chunkcount/count.h"

namespace count {

// A channel, made empty and ready for use. What it keeps (its lock and the senders
// waiting on it) lives in `state`, which only the library reads; its layout is no
// part of the interface, only its size and alignment are.
struct Chan {
  Chan();
  ~Chan();
  Chan(const Chan&) = delete;
  Chan& operator=(const Chan&) = delete;

  alignas(alignof(std::max_align_t)) unsigned char state[128];
};

// Hands `v` to a receiver, blocking until one has taken it.
void Send(Chan& ch, Count v);

// Blocks until a sender offers a value, takes it and releases that sender.
Count Recv(Chan& ch);

}  // namespace count
