// A file descriptor that closes itself, and system calls that retry when interrupted.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

namespace sys {

// Owns a descriptor (or -1) and closes it when it goes; moves, never copies.
struct Fd {
  int fd = -1;

  Fd() = default;
  explicit Fd(int owned) : fd(owned) {}
  Fd(Fd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  // Closes the descriptor held before taking `other`'s, as a destructor would.
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      if (fd >= 0) close(fd);
      fd = std::exchange(other.fd, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

// Makes the system call `call` makes until a signal no longer interrupts it, and
// returns its result: negative, with errno set, where it failed.
template <typename Call>
auto Uninterrupted(Call call) {
  for (;;) {
    const auto result = call();
    if (result >= 0 || errno != EINTR) return result;
  }
}

// Opens `path` with `flags` and O_CLOEXEC (and `mode` for a file it makes), retrying
// when interrupted; -1 with errno set when it cannot.
inline int OpenRetrying(const std::string& path, int flags = O_RDONLY, mode_t mode = 0) {
  return Uninterrupted([&] { return open(path.c_str(), flags | O_CLOEXEC, mode); });
}

}  // namespace sys
