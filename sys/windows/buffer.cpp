#include "sys/buffer.h"

#include <windows.h>

#include <cstring>

namespace sys {
namespace {

// VirtualAlloc hands out address space in these units.
constexpr std::size_t kGranule = std::size_t{64} << 10;

void Release(std::uint8_t* data) {
  if (data != nullptr) VirtualFree(data, 0, MEM_RELEASE);
}

}  // namespace

Buffer::~Buffer() { Release(data); }

std::size_t Rounded(std::size_t cap) {
  if (cap > SIZE_MAX - (kGranule - 1)) return 0;
  return (cap + kGranule - 1) & ~(kGranule - 1);
}

// A buffer that starts small (a stream's) reserves this much address space beyond
// what it commits, so that it grows in place rather than by copying. Address space
// costs no memory, and a 64-bit process has 128 TiB of it.
constexpr std::size_t kGrowthRoom = std::size_t{64} << 30;

// Commits [from, to) of a reservation in place, if the buffer's own reservation
// reaches that far.
bool CommitInPlace(const Buffer& buf, std::size_t to) {
  MEMORY_BASIC_INFORMATION next{};
  if (buf.data == nullptr || VirtualQuery(buf.data + buf.cap, &next, sizeof next) == 0) {
    return false;
  }
  if (next.State != MEM_RESERVE || next.AllocationBase != buf.data ||
      next.RegionSize < to - buf.cap) {
    return false;
  }
  return VirtualAlloc(buf.data + buf.cap, to - buf.cap, MEM_COMMIT, PAGE_READWRITE) != nullptr;
}

// Committed at once: Windows refuses a commit beyond its commit limit or a job's
// memory limit at this call, rather than when the pages are touched, so a file that
// cannot fit is refused before anything is read.
bool Reserve(Buffer& buf, std::size_t cap) {
  if (cap <= buf.cap) return true;
  const std::size_t bytes = Rounded(cap);
  if (bytes == 0) return false;
  if (CommitInPlace(buf, bytes)) {
    buf.cap = bytes;
    return true;
  }
  // A first buffer below 1 MiB is a stream's start: give it room to grow into.
  void* p = nullptr;
  if (buf.data == nullptr && bytes < (std::size_t{1} << 20)) {
    p = VirtualAlloc(nullptr, kGrowthRoom, MEM_RESERVE, PAGE_NOACCESS);
    if (p != nullptr && VirtualAlloc(p, bytes, MEM_COMMIT, PAGE_READWRITE) == nullptr) {
      VirtualFree(p, 0, MEM_RELEASE);
      return false;
    }
  }
  if (p == nullptr) p = VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (p == nullptr) return false;
  auto* const data = static_cast<std::uint8_t*>(p);
  if (buf.size > 0) std::memcpy(data, buf.data, buf.size);
  Release(buf.data);
  buf.data = data;
  buf.cap = bytes;
  return true;
}

}  // namespace sys
