#include "sys/wait_word.h"

#include <windows.h>

namespace sys {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                  std::atomic<std::uint32_t>::is_always_lock_free,
              "the system waits on the atomic's own word");

// WaitOnAddress and WakeByAddressSingle, as the futex on Linux: a wake names only an
// address, so the waker need not touch the waiter's memory.
void WaitWhileZero(std::atomic<std::uint32_t>& word) {
  std::uint32_t zero = 0;
  while (word.load(std::memory_order_acquire) == 0) {
    // Returns early, spuriously or when woken; the check decides.
    WaitOnAddress(reinterpret_cast<volatile VOID*>(&word), &zero, sizeof zero, INFINITE);
  }
}

void WakeOne(std::atomic<std::uint32_t>* word) {
  WakeByAddressSingle(reinterpret_cast<PVOID>(word));
}

}  // namespace sys
