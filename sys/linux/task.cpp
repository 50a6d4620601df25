#include "sys/task.h"

#include <pthread.h>
#include <sys/mman.h>

#include <atomic>
#include <cstddef>

#include "sys/linux/pages.h"

namespace sys {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define CHUNKCOUNT_SANITIZED_STACKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define CHUNKCOUNT_SANITIZED_STACKS 1
#endif
#endif

// Workers need little stack; a small reservation keeps a stage's worth of them cheap
// even under an address-space limit. Sanitizer runtimes keep large per-thread state
// on a stack they are given.
#if defined(CHUNKCOUNT_SANITIZED_STACKS)
constexpr std::size_t kStackBytes = std::size_t{2} << 20;
#else
constexpr std::size_t kStackBytes = std::size_t{256} << 10;
#endif

constexpr int kReserved = kReservedStacks;

// A reserved stack with the guard page below it, at the slot's low end.
std::size_t SlotBytes() { return PageSize() + kStackBytes; }

// The reserved stacks, or nullptr when they could not be had. One mapping instead of
// one per thread: each costs system calls, and the tasks started here need little
// stack. Each stack has a guard page below it, so that an overflow faults at once
// instead of running on into the slot below, where the thread library keeps that
// thread's descriptor. The stacks are never handed back, because nothing tells when
// a detached thread has left its stack; so the thread library has no teardown work
// to do for them either.
char* Reserved() {
  static char* const block = [] {
    const std::size_t bytes = SlotBytes() * kReserved;
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (p == MAP_FAILED) return static_cast<char*>(nullptr);
    // Stacks touch a few small pages; a huge page would be zeroed in vain.
    madvise(p, bytes, MADV_NOHUGEPAGE);
    char* const b = static_cast<char*>(p);
    for (int k = 0; k < kReserved; ++k) {
      if (mprotect(b + SlotBytes() * static_cast<std::size_t>(k), PageSize(), PROT_NONE) != 0) {
        munmap(p, bytes);
        return static_cast<char*>(nullptr);
      }
    }
    return b;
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
    char* const stack = block + SlotBytes() * static_cast<std::size_t>(slot) + PageSize();
    pthread_attr_setstack(&attr, stack, kStackBytes);
  } else {
    pthread_attr_setstacksize(&attr, kStackBytes);
  }
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, fn, arg);
  pthread_attr_destroy(&attr);
  return rc == 0;
}

}  // namespace sys
