#include "sys/buffer.h"

#include <utility>

namespace sys {

// Moves are the same on every system; each one's buffer.cpp frees the memory.

Buffer::Buffer(Buffer&& other) noexcept
    : data(std::exchange(other.data, nullptr)),
      size(std::exchange(other.size, 0)),
      cap(std::exchange(other.cap, 0)) {}

Buffer& Buffer::operator=(Buffer&& other) noexcept {
  if (this != &other) {
    Buffer old(std::move(*this));  // freed here, as it goes
    data = std::exchange(other.data, nullptr);
    size = std::exchange(other.size, 0);
    cap = std::exchange(other.cap, 0);
  }
  return *this;
}

void LeaveForExit(Buffer& buf) {
  buf.data = nullptr;
  buf.size = 0;
  buf.cap = 0;
}

}  // namespace sys
