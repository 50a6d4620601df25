// Feeding a FIFO that a run of the tool reads, without letting a tool that never
// opens it hang the test. Call from a thread of the test's own.
#pragma once

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <string>
#include <string_view>
#include <thread>

namespace testing_support {

// Writes `block` `times` over into the FIFO `path` once a reader has it open, then
// closes it. Stops early, without a SIGPIPE, when the reader leaves. Returns false
// when no reader opened the FIFO within `wait`; a reader that opens it later then
// meets end of file at once instead of waiting for a writer for ever.
inline bool FeedFifo(const std::string& path, std::string_view block, int times = 1,
                     std::chrono::milliseconds wait = std::chrono::seconds(20)) {
  // A blocking open would wait for a reader with no way out; a non-blocking one
  // fails with ENXIO until there is one.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  int fd = -1;
  while ((fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
    if (errno != ENXIO && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= deadline) {
      // Opening both ends releases a reader blocked in open; closing leaves it at EOF.
      const int both = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
      if (both >= 0) close(both);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);

  // A write to a pipe whose reader has gone raises SIGPIPE in the writing thread:
  // hold it blocked here and take it back, so that the write just fails with EPIPE.
  sigset_t pipe_signal, old;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &old);
  bool reader_left = false;
  for (int i = 0; i < times && !reader_left; ++i) {
    std::string_view rest = block;
    while (!rest.empty()) {
      const ssize_t n = write(fd, rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        reader_left = true;
        break;
      }
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  close(fd);
  if (reader_left) {
    const timespec now{};
    sigtimedwait(&pipe_signal, nullptr, &now);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return true;
}

}  // namespace testing_support
