#include "count/chan.h"

namespace count {

void Send(Chan& ch, Count v) {
  std::unique_lock lock(ch.mu);
  // Only one value is on offer at a time; other senders queue here.
  ch.cv.wait(lock, [&] { return !ch.full; });
  ch.full = true;
  ch.value = v;
  const std::uint64_t ticket = ++ch.sent;
  ch.cv.notify_all();
  // Rendezvous: return only once a receiver has taken this very value.
  ch.cv.wait(lock, [&] { return ch.taken >= ticket; });
}

Count Recv(Chan& ch) {
  std::unique_lock lock(ch.mu);
  ch.cv.wait(lock, [&] { return ch.full; });
  const Count v = ch.value;
  ch.full = false;
  ++ch.taken;
  // Wakes the sender of `v` and any sender waiting for the slot.
  ch.cv.notify_all();
  return v;
}

}  // namespace count
