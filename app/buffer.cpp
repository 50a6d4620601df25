/*
 * Keeps a growable anonymous memory mapping under one owner: a move empties its source, so a
 * single destructor unmaps the memory, and Reserve replaces the pointer and capacity but leaves
 * size alone.
 */
#include "app/buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <utility>

namespace app {
namespace {

std::size_t PageSize() {
  static const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return page;
}

}  // namespace

Buffer::Buffer(Buffer&& other) noexcept
    : data(std::exchange(other.data, nullptr)),
      size(std::exchange(other.size, 0)),
      cap(std::exchange(other.cap, 0)) {}

Buffer& Buffer::operator=(Buffer&& other) noexcept {
  if (this != &other) {
    // Takes the current mapping, which is unmapped when this block ends.
    Buffer old(std::move(*this));
    data = std::exchange(other.data, nullptr);
    size = std::exchange(other.size, 0);
    cap = std::exchange(other.cap, 0);
  }
  return *this;
}

Buffer::~Buffer() {
  if (data != nullptr) munmap(data, cap);
}

bool Reserve(Buffer& buf, std::size_t cap) {
  if (cap <= buf.cap) return true;
  const std::size_t page = PageSize();
  if (cap > SIZE_MAX - page) return false;
  // With 4096-byte pages, 5000 becomes 8192; the check above keeps the sum from wrapping.
  cap = (cap + page - 1) / page * page;
  void* p = buf.data == nullptr
                ? mmap(nullptr, cap, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                : mremap(buf.data, buf.cap, cap, MREMAP_MAYMOVE);
  // On failure the buffer still holds its old mapping and capacity.
  if (p == MAP_FAILED) return false;
  buf.data = static_cast<std::uint8_t*>(p);
  buf.cap = cap;
  return true;
}

}  // namespace app
