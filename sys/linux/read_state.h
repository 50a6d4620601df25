// What the Linux side of a whole-file read keeps for one read: the descriptor, the
// memory check and the prefetch thread. Internal to sys/.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <optional>

#include "sys/linux/room/grant.h"
#include "sys/linux/room/share.h"

namespace sys {

using PartThread = pthread_t;

struct ReadState {
  int fd = -1;
  bool owned = true;         // false for standard input read where it stands
  bool regular = false;      // read at its offsets; anything else is a stream
  std::size_t position = 0;  // of a regular file's descriptor
  ShareHandle share;
  std::optional<MemoryHold> hold;  // ended before `share`
  // The prefetch thread's: the bytes it asks for, and whether the readers are done.
  std::size_t prefetch_size = 0;
  std::atomic<bool> prefetch_done{false};
  pthread_t prefetcher{};

  ReadState() = default;
  ReadState(const ReadState&) = delete;
  ReadState& operator=(const ReadState&) = delete;
  ~ReadState();
};

}  // namespace sys
