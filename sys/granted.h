// What the memory check grants a read's buffer, and how the read is to take it.
#pragma once

#include <cstddef>

namespace sys {

struct Granted {
  std::size_t bytes = 0;      // as asked, or less in whole 2 MiB steps, or 0
  bool charge_first = false;  // touch them before reading into them, then say so
  bool advise = true;         // read-ahead may be asked for
  // Free the buffer before the process ends: it is a large share of the room, where
  // the next run would find it still taken (a cgroup charges an ended process's
  // memory until its teardown is done).
  bool give_back = false;
};

}  // namespace sys
