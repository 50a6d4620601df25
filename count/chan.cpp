#include "chunkcount/chan.h"

#include "count/chan_coop.h"
#include "sys/wait_word.h"

namespace count {
namespace {

// What a receiver needs of the sender it takes a value from. It is copied while
// ch.mu is held, when the sender cannot yet have been released: the store that
// releases it is the last touch of its memory, which may be gone right after.
struct Handoff {
  Count value;
  std::atomic<std::uint32_t>* word;  // the sender's `taken`; only its address is used
  bool wake;                         // the sender sleeps in the kernel
};

// Unlinks the oldest waiting sender and copies what its release needs; the caller
// holds ch.mu and has seen one.
Handoff Dequeue(Chan& ch) {
  ChanWaiter& w = *ch.head;
  ch.head = w.next;
  if (ch.head == nullptr) ch.tail = nullptr;
  return Handoff{w.value, &w.taken, w.sleeps};
}

// Releases the sender `h` was copied from and returns its value. It is given only the
// copy, so nothing of the sender's can be read after the store.
Count Release(const Handoff& h) {
  h.word->store(1, std::memory_order_release);
  if (h.wake) sys::WakeOne(h.word);
  return h.value;
}

// Queues `w`, whose value is set; it must stay alive and in place until a receiver
// has set `w.taken`.
void Offer(Chan& ch, ChanWaiter& w) {
  const std::lock_guard lock(ch.mu);
  (ch.tail != nullptr ? ch.tail->next : ch.head) = &w;
  ch.tail = &w;
  // Under the lock: once it is released a receiver may take the value and the
  // channel may be gone.
  ch.ready.notify_one();
}

}  // namespace

void CoopSend::await_suspend(std::coroutine_handle<>) noexcept { Offer(ch, w); }

void Send(Chan& ch, Count v) {
  ChanWaiter w;
  w.value = v;
  w.sleeps = true;
  Offer(ch, w);
  // Rendezvous: return only once a receiver has taken this very value. From here on
  // the sender touches only its own stack.
  sys::WaitWhileZero(w.taken);
}

Count Recv(Chan& ch) {
  Handoff h{};
  {
    std::unique_lock lock(ch.mu);
    ch.ready.wait(lock, [&] { return ch.head != nullptr; });
    h = Dequeue(ch);
  }
  return Release(h);
}

bool TryRecv(Chan& ch, Count& v) {
  Handoff h{};
  {
    const std::lock_guard lock(ch.mu);
    if (ch.head == nullptr) return false;
    h = Dequeue(ch);
  }
  v = Release(h);
  return true;
}

}  // namespace count
