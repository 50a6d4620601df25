// A channel of counts with capacity 0: a send completes only when a receiver takes
// the value. Any number of threads may send and receive at once.
#pragma once

#include <condition_variable>
#include <mutex>

#include "count/count.h"

namespace count {

// A sender blocked in Send, waiting for a receiver to take its value. It lives on
// the sender's stack.
struct ChanWaiter {
  Count value = 0;
  bool taken = false;
  std::condition_variable cv{};
  ChanWaiter* next = nullptr;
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

}  // namespace count
