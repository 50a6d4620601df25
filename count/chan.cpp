#include "chunkcount/chan.h"

#include <condition_variable>
#include <mutex>
#include <new>

#include "count/chan_coop.h"
#include "sys/wait_word.h"

namespace count {
namespace {

// What a channel keeps, in the storage its installed header sets aside.
struct ChanState {
  std::mutex mu;
  std::condition_variable ready;  // receivers wait here for a sender
  ChanWaiter* head = nullptr;     // waiting senders, oldest first
  ChanWaiter* tail = nullptr;
};
static_assert(sizeof(ChanState) <= sizeof(Chan::state), "a channel's state outgrew its storage");
static_assert(alignof(ChanState) <= alignof(Chan), "a channel's state needs more alignment");

ChanState& State(Chan& ch) { return *std::launder(reinterpret_cast<ChanState*>(ch.state)); }

// What a receiver needs of the sender it takes a value from. It is copied while
// the channel's lock is held, when the sender cannot yet have been released: the store that
// releases it is the last touch of its memory, which may be gone right after.
struct Handoff {
  Count value;
  std::atomic<std::uint32_t>* word;  // the sender's `taken`; only its address is used
  bool wake;                         // the sender sleeps in the kernel
};

// Unlinks the oldest waiting sender and copies what its release needs; the caller
// holds the channel's lock and has seen one.
Handoff Dequeue(ChanState& st) {
  ChanWaiter& w = *st.head;
  st.head = w.next;
  if (st.head == nullptr) st.tail = nullptr;
  return Handoff{w.value, &w.taken, w.sleeps};
}

// Releases the sender `h` was copied from and returns its value. It is given only the
// copy, so nothing of the sender's can be read after the store.
Count Release(const Handoff& h) {
  // Release, paired with the acquire in WaitWhileZero: the sender's stack may be
  // reused once it sees the store, so the receiver's reads of it must come first.
  // Only the tsan stage guards this order: relaxed, x86 emits the same store and the
  // release build's tests pass.
  h.word->store(1, std::memory_order_release);
  if (h.wake) sys::WakeOne(h.word);
  return h.value;
}

// Queues `w`, whose value is set; it must stay alive and in place until a receiver
// has set `w.taken`.
void Offer(Chan& ch, ChanWaiter& w) {
  ChanState& st = State(ch);
  const std::lock_guard lock(st.mu);
  (st.tail != nullptr ? st.tail->next : st.head) = &w;
  st.tail = &w;
  // Under the lock: once it is released a receiver may take the value and the
  // channel may be gone.
  st.ready.notify_one();
}

}  // namespace

Chan::Chan() { new (state) ChanState; }

Chan::~Chan() { State(*this).~ChanState(); }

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
  ChanState& st = State(ch);
  Handoff h{};
  {
    std::unique_lock lock(st.mu);
    st.ready.wait(lock, [&] { return st.head != nullptr; });
    h = Dequeue(st);
  }
  return Release(h);
}

bool TryRecv(Chan& ch, Count& v) {
  ChanState& st = State(ch);
  Handoff h{};
  {
    const std::lock_guard lock(st.mu);
    if (st.head == nullptr) return false;
    h = Dequeue(st);
  }
  v = Release(h);
  return true;
}

}  // namespace count
