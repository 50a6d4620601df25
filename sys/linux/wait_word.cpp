#include "sys/wait_word.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace sys {
namespace {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                  std::atomic<std::uint32_t>::is_always_lock_free,
              "the kernel waits on the atomic's own word");

// The raw futex calls, rather than a condition variable, because a wake must not
// touch the waiter's memory: a futex wake names only an address.
long Futex(std::atomic<std::uint32_t>* word, int op, std::uint32_t val) {
  return syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), op, val, nullptr, nullptr, 0);
}

}  // namespace

void WaitWhileZero(std::atomic<std::uint32_t>& word) {
  // Acquire, paired with the release store that sets the word: what the setter did
  // before (a receiver's reads of the waiter's stack) comes before what the waiter
  // does after. Only the tsan stage guards this order: relaxed, x86 emits the same
  // load and the release build's tests pass.
  while (word.load(std::memory_order_acquire) == 0) {
    // EAGAIN (already set) and EINTR both lead back to the check.
    Futex(&word, FUTEX_WAIT_PRIVATE, 0);
  }
}

void WakeOne(std::atomic<std::uint32_t>* word) { Futex(word, FUTEX_WAKE_PRIVATE, 1); }

}  // namespace sys
