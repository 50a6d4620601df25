#include "count/chan.h"

namespace count {

void Send(Chan& ch, Count v) {
  ChanWaiter w;
  w.value = v;
  std::unique_lock lock(ch.mu);
  (ch.tail != nullptr ? ch.tail->next : ch.head) = &w;
  ch.tail = &w;
  ch.ready.notify_one();
  // Rendezvous: return only once a receiver has taken this very value.
  w.cv.wait(lock, [&] { return w.taken; });
}

Count Recv(Chan& ch) {
  std::unique_lock lock(ch.mu);
  ch.ready.wait(lock, [&] { return ch.head != nullptr; });
  ChanWaiter* w = ch.head;
  ch.head = w->next;
  if (ch.head == nullptr) ch.tail = nullptr;
  w->taken = true;
  // Notified under the lock: once it is released the sender may return, and its
  // waiter, which lives on the sender's stack, is gone.
  w->cv.notify_one();
  return w->value;
}

}  // namespace count
