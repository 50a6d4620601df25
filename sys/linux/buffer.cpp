#include "sys/buffer.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "sys/linux/pages.h"

namespace sys {
namespace {

// Transparent huge pages are 2 MiB on x86-64 and arm64 with 4 KiB pages. A buffer
// aligned to them takes one page fault per 2 MiB instead of one per 4 KiB, which is
// most of the cost of filling a fresh gigabyte.
constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::size_t RoundUp(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

// From this size on, a buffer is rounded up to whole huge pages: zeroing one 2 MiB
// page costs less than faulting in 64 or more small ones, and the rounding wastes
// less than 2 MiB.
constexpr std::size_t kHugeFrom = std::size_t{256} << 10;

// Maps `cap` bytes (a multiple of the page size, and of the huge page size from
// kHugeFrom on) of fresh memory, aligned to a huge page when it is that large, and
// asks for huge pages on it.
void* MapFresh(std::size_t cap) {
  if (cap < kHugePage) {
    void* p = mmap(nullptr, cap, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
  }
  // Over-map by one huge page, then trim both ends to an aligned window.
  const std::size_t span = cap + kHugePage;
  void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  auto* const base = static_cast<char*>(raw);
  const std::size_t head = RoundUp(reinterpret_cast<std::uintptr_t>(raw), kHugePage) -
                           reinterpret_cast<std::uintptr_t>(raw);
  if (head > 0) munmap(base, head);
  if (span > head + cap) munmap(base + head + cap, span - head - cap);
  void* p = base + head;
  // Only advice: without huge pages the buffer still works, with more faults.
  madvise(p, cap, MADV_HUGEPAGE);
  return p;
}

}  // namespace

Buffer::~Buffer() {
  if (data != nullptr) munmap(data, cap);
}

std::size_t Rounded(std::size_t cap) {
  const std::size_t page = PageSize();
  if (cap > SIZE_MAX - kHugePage - page) return 0;
  return RoundUp(cap, cap >= kHugeFrom ? kHugePage : page);
}

bool Reserve(Buffer& buf, std::size_t cap) {
  if (cap <= buf.cap) return true;
  cap = Rounded(cap);
  if (cap == 0) return false;
  void* p = MapFresh(cap);
  if (p == nullptr) return false;
  if (buf.data != nullptr) {
    // Move the old mapping to the front of the new window and grow it over the rest:
    // the kernel moves page table entries, so no byte is copied, and the buffer stays
    // one mapping. (Kernels before 6.17 refuse a move whose range spans mappings.)
    if (mremap(buf.data, buf.cap, cap, MREMAP_MAYMOVE | MREMAP_FIXED, p) == MAP_FAILED) {
      // A kernel that will not move it: copy what is in use instead, a huge page at a
      // time, handing each back as it is copied, so that the old and the new buffer
      // are never both in memory whole. Some kernels unmap the window before they
      // refuse; then a new one is mapped. (Nothing else maps while a buffer grows: the
      // tool reads on one thread then.)
      if (!PageMapped(p)) {
        p = MapFresh(cap);
        if (p == nullptr) return false;
      }
      auto* const dst = static_cast<std::uint8_t*>(p);
      for (std::size_t off = 0; off < buf.cap; off += kHugePage) {
        const std::size_t n = std::min(kHugePage, buf.cap - off);
        if (off < buf.size) std::memcpy(dst + off, buf.data + off, std::min(n, buf.size - off));
        munmap(buf.data + off, n);
      }
    } else if (cap >= kHugePage) {
      // The grown mapping keeps the old one's advice; a buffer that was small had none.
      madvise(p, cap, MADV_HUGEPAGE);
    }
  }
  buf.data = static_cast<std::uint8_t*>(p);
  buf.cap = cap;
  return true;
}

}  // namespace sys
