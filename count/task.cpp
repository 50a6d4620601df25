#include "count/task.h"

#include <pthread.h>
#include <sys/mman.h>

#include <atomic>
#include <cstddef>

namespace count {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define CHUNKCOUNT_SANITIZED_STACKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define CHUNKCOUNT_SANITIZED_STACKS 1
#endif
#endif

// Workers need little stack; a small reservation keeps ten of them cheap even under
// an address-space limit. Sanitizer runtimes keep per-thread state of nearly 1 MiB
// on a stack they are given.
#if defined(CHUNKCOUNT_SANITIZED_STACKS)
constexpr std::size_t kStackBytes = std::size_t{2} << 20;
#else
constexpr std::size_t kStackBytes = std::size_t{256} << 10;
#endif

// One stage's worth of workers.
constexpr int kReserved = 10;

// The reserved stacks, or nullptr when the mapping could not be had. One mapping
// instead of one per thread, and no guard pages: each mapping or protection change
// costs a system call, and the tasks started here need a few KiB. The stacks are
// never handed back, because nothing tells when a detached thread has left its
// stack; so the thread library has no teardown work to do for them either.
char* Reserved() {
  static char* const block = [] {
    void* p = mmap(nullptr, kStackBytes * kReserved, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (p == MAP_FAILED) return static_cast<char*>(nullptr);
    // Stacks touch a few small pages; a huge page would be zeroed in vain.
    madvise(p, kStackBytes * kReserved, MADV_NOHUGEPAGE);
    return static_cast<char*>(p);
  }();
  return block;
}

std::atomic<int> next_reserved{0};

}  // namespace

bool StartTask(TaskFn fn, void* arg) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  // A slot is used once, even when its thread is then refused: taking it stays a
  // single atomic step.
  char* const block =
      next_reserved.load(std::memory_order_relaxed) < kReserved ? Reserved() : nullptr;
  const int slot =
      block != nullptr ? next_reserved.fetch_add(1, std::memory_order_relaxed) : kReserved;
  if (slot < kReserved) {
    pthread_attr_setstack(&attr, block + kStackBytes * static_cast<std::size_t>(slot), kStackBytes);
  } else {
    pthread_attr_setstacksize(&attr, kStackBytes);
  }
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, fn, arg);
  pthread_attr_destroy(&attr);
  return rc == 0;
}

}  // namespace count
