#include "sys/task.h"

#include <pthread.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace sys {
namespace {

void* SleepForever(void*) {
  for (;;) pause();
}

// Recurses, a KiB a frame, until its frames lie below the address `below`.
[[gnu::noinline]] int DigTo(std::uintptr_t below) {
  volatile char frame[1024];
  frame[0] = 1;
  frame[1] = 0;
  if (reinterpret_cast<std::uintptr_t>(&frame[0]) > below)
    frame[1] = static_cast<char>(DigTo(below));
  return frame[0] + frame[1];
}

// Runs 16 KiB past the low end of its own stack, then says so through `arg`.
void* Overflow(void* arg) {
  pthread_attr_t attr;
  void* low = nullptr;
  std::size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstack(&attr, &low, &size);
    pthread_attr_destroy(&attr);
  }
  if (low != nullptr) DigTo(reinterpret_cast<std::uintptr_t>(low) - (std::uintptr_t{16} << 10));
  static_cast<std::atomic<bool>*>(arg)->store(true);
  return nullptr;
}

// The first task's stack lies just below the second's, and the thread library keeps
// a thread's descriptor at the top of its stack. Returns if the overflow went on into
// the first task's stack.
void OverflowTheSecondTask() {
  std::atomic<bool> returned{false};
  if (!StartTask(SleepForever, nullptr) || !StartTask(Overflow, &returned)) return;
  while (!returned.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// A task that overflows its stack faults at once, rather than writing over the
// stack and thread descriptor of the task below it.
TEST(StartTaskDeathTest, StackOverflowFaults) {
  // A fresh process, whose first tasks these are.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(OverflowTheSecondTask(), "");
}

}  // namespace
}  // namespace sys
