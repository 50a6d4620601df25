#include "chunkcount/chan.h"

#include "count/chan_coop.h"
#include "sys/wait_word.h"

namespace count {
namespace {

// Unlinks the oldest waiting sender; the caller holds ch.mu and has seen one.
ChanWaiter* Dequeue(Chan& ch) {
  ChanWaiter* const w = ch.head;
  ch.head = w->next;
  if (ch.head == nullptr) ch.tail = nullptr;
  return w;
}

// Reads a dequeued sender's value and releases it. The store releases the sender,
// whose waiter may be gone right after it, so whether it needs a wake is read
// first, and the wake uses only its address.
Count Take(ChanWaiter& w) {
  const Count v = w.value;
  const bool wake = w.sleeps;
  std::atomic<std::uint32_t>* const taken = &w.taken;
  taken->store(1, std::memory_order_release);
  if (wake) sys::WakeOne(taken);
  return v;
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
  ChanWaiter* w;
  {
    std::unique_lock lock(ch.mu);
    ch.ready.wait(lock, [&] { return ch.head != nullptr; });
    w = Dequeue(ch);
  }
  return Take(*w);
}

bool TryRecv(Chan& ch, Count& v) {
  ChanWaiter* w;
  {
    const std::lock_guard lock(ch.mu);
    if (ch.head == nullptr) return false;
    w = Dequeue(ch);
  }
  v = Take(*w);
  return true;
}

}  // namespace count
