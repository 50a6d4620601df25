// A growable, contiguous byte buffer in memory of its own, page-aligned. Not
// thread-safe while it grows; safe to read from any number of threads once it no
// longer changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace sys {

struct Buffer {
  std::uint8_t* data = nullptr;
  std::size_t size = 0;  // bytes in use
  std::size_t cap = 0;   // bytes reserved

  Buffer() = default;
  Buffer(Buffer&& other) noexcept;
  Buffer& operator=(Buffer&& other) noexcept;
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  ~Buffer();
};

// The bytes in use, as a read-only view.
inline std::span<const std::uint8_t> Bytes(const Buffer& buf) { return {buf.data, buf.size}; }

// The bytes a reservation of `cap` takes once rounded up to the system's units of
// allocation: what it may take of memory. 0 when that cannot be addressed.
std::size_t Rounded(std::size_t cap);

// Makes room for at least `cap` bytes, keeping the contents. Returns false, leaving
// the buffer as it was, when the memory cannot be had.
bool Reserve(Buffer& buf, std::size_t cap);

// Lets `buf` go without freeing its memory, for a buffer used until the process
// ends: the end frees it at once, with no other thread left to tell.
void LeaveForExit(Buffer& buf);

}  // namespace sys
