// A 32-bit word one thread sleeps on until another sets it. Thread-safe.
#pragma once

#include <atomic>
#include <cstdint>

namespace sys {

// Returns once `word` is non-zero (acquire), sleeping in the system meanwhile.
void WaitWhileZero(std::atomic<std::uint32_t>& word);

// Wakes one thread sleeping on `word`. It names only the address: the word may
// already be gone, and a wake that finds the address reused merely wakes a waiter
// that checks again.
void WakeOne(std::atomic<std::uint32_t>* word);

}  // namespace sys
