#include "chunkcount/chan.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "count/chan_coop.h"

namespace count {
namespace {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                  std::atomic<std::uint32_t>::is_always_lock_free,
              "the kernel waits on the atomic's own word");

// The raw futex calls, rather than a condition variable, because the receiver's
// last step must not touch the sender's memory: a wake names only an address, and
// a wake that finds the address reused merely wakes a waiter that rechecks.
long Futex(std::atomic<std::uint32_t>* word, int op, std::uint32_t val) {
  return syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), op, val, nullptr, nullptr, 0);
}

void WaitWhileZero(std::atomic<std::uint32_t>& word) {
  while (word.load(std::memory_order_acquire) == 0) {
    // EAGAIN (already set) and EINTR both lead back to the check.
    Futex(&word, FUTEX_WAIT_PRIVATE, 0);
  }
}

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
  if (wake) Futex(taken, FUTEX_WAKE_PRIVATE, 1);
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
  WaitWhileZero(w.taken);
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
