// A channel of counts with capacity 0: a send completes only when a receiver takes
// the value. Any number of threads may send and receive at once.
//
// Lifetime: a Chan must outlive every Send and Recv that uses it while they run,
// and nothing more. Once a receiver has taken a sender's value, that sender touches
// neither the channel nor the receiver again, so the channel may be destroyed as
// soon as its last Recv has returned, even while the senders it released are still
// returning from Send.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "count/count.h"

namespace count {

// A sender waiting for a receiver to take its value. It lives on the stack of a
// thread blocked in Send, or in a suspended sender's coroutine frame; a receiver
// writes `taken` last and wakes a sleeping sender through its address only.
struct ChanWaiter {
  Count value = 0;
  ChanWaiter* next = nullptr;
  std::atomic<std::uint32_t> taken{0};
  bool sleeps = false;  // the sender waits in the kernel and needs a wake
};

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

// Takes a value if a sender is offering one, releasing that sender, and returns
// true; returns false at once when none is.
bool TryRecv(Chan& ch, Count& v);

// The first half of Send, for a sender that waits some other way than by blocking
// its thread: queues `w`, whose value is set, and returns at once. The value has
// been taken once `w.taken` is non-zero; `w` must stay alive and in place until then.
void Offer(Chan& ch, ChanWaiter& w);

}  // namespace count
