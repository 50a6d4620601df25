#include "sys/buffer.h"

#include <windows.h>

#include <cstring>
#include <utility>

namespace sys {
namespace {

// VirtualAlloc hands out address space in these units.
constexpr std::size_t kGranule = std::size_t{64} << 10;

void Release(std::uint8_t* data) {
  if (data != nullptr) VirtualFree(data, 0, MEM_RELEASE);
}

}  // namespace

Buffer::Buffer(Buffer&& other) noexcept
    : data(std::exchange(other.data, nullptr)),
      size(std::exchange(other.size, 0)),
      cap(std::exchange(other.cap, 0)) {}

Buffer& Buffer::operator=(Buffer&& other) noexcept {
  std::swap(data, other.data);
  std::swap(size, other.size);
  std::swap(cap, other.cap);
  return *this;
}

Buffer::~Buffer() { Release(data); }

std::size_t Rounded(std::size_t cap) {
  if (cap > SIZE_MAX - (kGranule - 1)) return 0;
  return (cap + kGranule - 1) & ~(kGranule - 1);
}

// Committed at once: Windows refuses a commit beyond its commit limit or a job's
// memory limit at this call, rather than when the pages are touched, so a file that
// cannot fit is refused before anything is read.
bool Reserve(Buffer& buf, std::size_t cap) {
  if (cap <= buf.cap) return true;
  const std::size_t bytes = Rounded(cap);
  if (bytes == 0) return false;
  void* const p = VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (p == nullptr) return false;
  auto* const data = static_cast<std::uint8_t*>(p);
  if (buf.size > 0) std::memcpy(data, buf.data, buf.size);
  Release(buf.data);
  buf.data = data;
  buf.cap = bytes;
  return true;
}

void TouchFrom(Buffer& buf, std::size_t from) {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  const std::size_t page = info.dwPageSize;
  for (std::size_t at = from; at < buf.cap; at += page) {
    reinterpret_cast<volatile std::uint8_t*>(buf.data)[at] = 0;
  }
}

}  // namespace sys
