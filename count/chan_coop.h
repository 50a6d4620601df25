// Internal to the counting library: not installed, and not part of its interface.
// The channel as the coroutine workers and their stage use it: a send that suspends
// a coroutine instead of blocking a thread, and a receive that never waits.
#pragma once

#include <atomic>
#include <coroutine>
#include <cstdint>

#include "chunkcount/chan.h"
#include "chunkcount/count.h"

namespace count {

// A sender waiting for a receiver to take its value: on the stack of a thread in
// Send, or in a suspended coroutine's CoopSend. Only chan.cpp reads or writes it; a
// receiver copies what it needs of it under the channel's lock, then writes `taken`
// and wakes a sleeping sender through that word's address only.
struct ChanWaiter {
  Count value = 0;
  ChanWaiter* next = nullptr;
  // Set by Send alone, whose thread waits in the kernel and needs a wake. A
  // suspended coroutine is resumed by its owner instead, so waking it is wasted.
  bool sleeps = false;
  // In 8 bytes of its own: ThreadSanitizer keeps only a few accesses per 8 bytes, and
  // the many to this word would crowd out the record of a read of `sleeps` after the
  // release, leaving that race unreported.
  alignas(8) std::atomic<std::uint32_t> taken{0};
};

// NOLINTBEGIN(readability-identifier-naming): the awaiter's members have the names
// the language looks up.

// `co_await CoopSend(ch, v)` offers `v` on `ch` and suspends the coroutine, not its
// thread. Nothing resumes it on its own: its owner must resume it only once the
// value has been taken (the stage does so after it has received every count). The
// awaiter lives in the coroutine's frame, which must stay in place until then.
struct CoopSend {
  CoopSend(Chan& chan, Count v) : ch(chan) { w.value = v; }
  CoopSend(const CoopSend&) = delete;
  CoopSend& operator=(const CoopSend&) = delete;

  bool await_ready() noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) noexcept;  // queues `w`
  void await_resume() noexcept {}

  Chan& ch;
  ChanWaiter w;
};

// NOLINTEND(readability-identifier-naming)

// Takes a value if a sender is offering one, releasing that sender, and returns
// true; returns false at once when none is.
bool TryRecv(Chan& ch, Count& v);

}  // namespace count
