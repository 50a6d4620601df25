#include "sys/task.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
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

// Runs 16 KiB past the low end of its own stack, then says so through `arg`. Says on
// standard error that it has begun, so that a death test can tell its fault from
// one before it.
void* Overflow(void* arg) {
  constexpr char kBegun[] = "overflowing\n";
  if (write(STDERR_FILENO, kBegun, sizeof kBegun - 1) < 0) return nullptr;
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

// Fills the process's count of mappings (vm.max_map_count) to within 2 or 3: a block
// of pages whose every other one is made readable, each such page a mapping of its
// own between two others, until the kernel refuses. Each page made inaccessible
// again later merges three mappings into one and gives back 2. The block is left
// to the process's end.
struct MapFill {
  char* base = nullptr;
  std::size_t page = 0;
  std::size_t made = 0;  // pages made readable, at the odd indices 1, 3, ...

  bool Fill() {
    page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // More than the default limit of 65530 allows.
    const std::size_t pages = std::size_t{2} * 70000;
    void* p =
        mmap(nullptr, pages * page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return false;
    base = static_cast<char*>(p);
    while (2 * made + 1 < pages && mprotect(base + (2 * made + 1) * page, page, PROT_READ) == 0) {
      ++made;
    }
    if (2 * made + 1 >= pages || made < 2) return false;
    return Give(1);
  }
  // Gives back 2 mappings for each of `n` pages.
  bool Give(std::size_t n) {
    for (; n > 0 && made > 0; --n) {
      --made;
      if (mprotect(base + (2 * made + 1) * page, page, PROT_NONE) != 0) return false;
    }
    return n == 0;
  }
};

// Whether this process can execute its own binary again, as a threadsafe death test
// does: not under qemu-user with no binfmt handler for its CPU.
bool CanRunItselfAgain() {
  const pid_t pid = fork();
  if (pid == 0) {
    char name[] = "sys_tests";
    char list[] = "--gtest_list_tests";
    char none[] = "--gtest_filter=-*";
    char* argv[] = {name, list, none, nullptr};
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDOUT_FILENO);
    execv("/proc/self/exe", argv);
    _exit(127);
  }
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// Whether MapFill leaves room for a mapping and its first guard page but not for
// a second guard, as the reserved stacks need: tried in a child, which then ends.
bool GuardsCanBeRefused() {
  const pid_t pid = fork();
  if (pid == 0) {
    MapFill fill;
    if (!fill.Fill()) _exit(1);
    const std::size_t page = fill.page;
    void* p = mmap(nullptr, 4 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) _exit(2);
    char* const b = static_cast<char*>(p);
    if (mprotect(b, page, PROT_NONE) != 0) _exit(3);
    _exit(mprotect(b + 2 * page, page, PROT_NONE) != 0 ? 0 : 4);
  }
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// With the mappings nearly all taken, the reserved stacks' guard pages cannot all be
// set: the first task runs on a stack of the thread library's own, and so, once room
// is given back, does the second, whose overflow then faults on that stack's guard.
void OverflowTheSecondTaskWithoutGuards() {
  MapFill fill;
  if (!fill.Fill() || !StartTask(SleepForever, nullptr) || !fill.Give(64)) return;
  std::atomic<bool> returned{false};
  if (!StartTask(Overflow, &returned)) return;
  while (!returned.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// A reservation whose guard pages cannot all be set is not used: a stack without its
// guard would let an overflow run on into the stack below.
TEST(StartTaskDeathTest, StacksWhoseGuardCannotBeSetAreNotUsed) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer runtime maps memory of its own for each thread";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  GTEST_SKIP() << "the sanitizer runtime maps memory of its own for each thread";
#endif
#endif
  if (!CanRunItselfAgain()) GTEST_SKIP() << "this process cannot execute its own binary again";
  if (!GuardsCanBeRefused()) {
    GTEST_SKIP() << "the count of mappings (vm.max_map_count) cannot be filled to refuse a "
                    "second guard page here";
  }
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(OverflowTheSecondTaskWithoutGuards(), testing::KilledBySignal(SIGSEGV),
              "overflowing");
}

}  // namespace
}  // namespace sys
