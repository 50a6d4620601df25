#include "chunkcount/parallelism.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

namespace count {
namespace {

// Permits are taken and returned with one atomic step while they are plentiful, as
// they are whenever the degree is at least the number of workers; only a taker that
// finds none goes to the mutex and waits.
struct Permits {
  std::atomic<int> limit{1};
  std::atomic<int> held{0};
  std::atomic<int> waiting{0};
  std::mutex mu;
  std::condition_variable cv;
};

// Never destroyed, so that no thread can find it gone while the process runs its
// exit-time destructors.
Permits& State() {
  static Permits* permits = new Permits;
  return *permits;
}

bool TryTake(Permits& p) {
  int held = p.held.load();
  while (held < p.limit.load()) {
    if (p.held.compare_exchange_weak(held, held + 1)) return true;
  }
  return false;
}

// Wakes waiters after a permit was returned or the limit raised. Taking the mutex
// first means a waiter is either not yet checking (and will see the change) or
// already asleep (and gets the notification).
void WakeWaiters(Permits& p, bool all) {
  // Sequentially consistent, as are the return of the permit before it and the
  // waiter's count and check: relaxed, this load could be satisfied before the
  // return is seen on a weakly ordered processor, and both sides would miss each
  // other. No test here can tell: x86 emits the same load, qemu-user makes the return
  // a locked add of the host's that no later load passes, and ThreadSanitizer sees no
  // race between atomics.
  if (p.waiting.load() == 0) return;
  { const std::lock_guard lock(p.mu); }
  if (all) {
    p.cv.notify_all();
  } else {
    p.cv.notify_one();
  }
}

}  // namespace

void SetParallelism(int n) {
  Permits& p = State();
  p.limit.store(std::max(n, 1));
  WakeWaiters(p, true);
}

int Parallelism() { return State().limit.load(); }

void AcquirePermit() {
  Permits& p = State();
  if (TryTake(p)) return;
  std::unique_lock lock(p.mu);
  p.waiting.fetch_add(1);
  p.cv.wait(lock, [&] { return TryTake(p); });
  p.waiting.fetch_sub(1);
}

void ReleasePermit() {
  Permits& p = State();
  p.held.fetch_sub(1);
  WakeWaiters(p, false);
}

}  // namespace count
