// A channel of counts with capacity 0: a send completes only when a receiver takes
// the value. Any number of threads may send and receive at once.
//
// Lifetime: a Chan must outlive every Send and Recv that uses it while they run,
// and nothing more. Once a receiver has taken a sender's value, that sender touches
// neither the channel nor the receiver again, so the channel may be destroyed as
// soon as its last Recv has returned, even while the senders it released are still
// returning from Send.
#pragma once

#include <condition_variable>
#include <mutex>

#include "chunkcount/count.h"

namespace count {

// A sender waiting for a receiver to take its value; only the library looks inside.
struct ChanWaiter;

struct Chan {
  std::mutex mu;
  std::condition_variable ready;  // receivers wait here for a sender
  ChanWaiter* head = nullptr;     // waiting senders, oldest first
  ChanWaiter* tail = nullptr;
};

// Hands `v` to a receiver, blocking until one has taken it.
void Send(Chan& ch, Count v);

// Blocks until a sender offers a value, takes it and releases that sender.
Count Recv(Chan& ch);

}  // namespace count
