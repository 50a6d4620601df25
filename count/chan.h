// A channel of counts with capacity 0: a send completes only when a receiver takes
// the value. Any number of threads may send and receive at once.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "count/count.h"

namespace count {

struct Chan {
  std::mutex mu;
  std::condition_variable cv;
  bool full = false;       // `value` holds a count that no receiver has taken yet
  Count value = 0;
  std::uint64_t sent = 0;  // values placed so far; a sender's ticket
  std::uint64_t taken = 0; // values received so far
};

// Hands `v` to a receiver, blocking until one has taken it.
void Send(Chan& ch, Count v);

// Blocks until a sender offers a value, takes it and releases that sender.
Count Recv(Chan& ch);

}  // namespace count
