#include "sys/output.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "sys/linux/fd.h"

namespace sys {
namespace {

// Waits until `fd` can take more bytes. Returns false only when poll itself fails; a
// reader that has gone away shows as readiness, and the next write reports it.
bool WaitWritable(int fd) {
  pollfd p{fd, POLLOUT, 0};
  return Uninterrupted([&p] { return poll(&p, 1, -1); }) > 0;
}

}  // namespace

void WriteAll(Stream to, std::string_view text) {
  const int fd = to == Stream::kStdout ? 1 : 2;
  while (!text.empty()) {
    const ssize_t n = Uninterrupted([&] { return write(fd, text.data(), text.size()); });
    if (n > 0) {
      text.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    // A non-blocking descriptor shared with another process may be full for a moment
    // (EAGAIN, which Linux also calls EWOULDBLOCK); the report must still arrive whole.
    if (n < 0 && errno == EAGAIN && WaitWritable(fd)) continue;
    return;
  }
}

}  // namespace sys
