#include "count/parallelism.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace count {
namespace {

struct Permits {
  std::mutex mu;
  std::condition_variable cv;
  int limit = 1;
  int held = 0;
};

// Never destroyed, so that no thread can find it gone while the process runs its
// exit-time destructors.
Permits& State() {
  static Permits* permits = new Permits;
  return *permits;
}

}  // namespace

void SetParallelism(int n) {
  Permits& p = State();
  {
    std::lock_guard lock(p.mu);
    p.limit = std::max(n, 1);
  }
  p.cv.notify_all();
}

int Parallelism() {
  Permits& p = State();
  std::lock_guard lock(p.mu);
  return p.limit;
}

void AcquirePermit() {
  Permits& p = State();
  std::unique_lock lock(p.mu);
  p.cv.wait(lock, [&] { return p.held < p.limit; });
  ++p.held;
}

void ReleasePermit() {
  Permits& p = State();
  {
    std::lock_guard lock(p.mu);
    --p.held;
  }
  p.cv.notify_one();
}

}  // namespace count
