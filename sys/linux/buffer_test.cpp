#include "sys/buffer.h"

#include <sys/mman.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "sys/linux/pages.h"

namespace sys {
namespace {

// The lines of /proc/self/maps that overlap [begin, end).
int MappingsOver(const void* begin, std::size_t len) {
  const auto b = reinterpret_cast<std::uintptr_t>(begin), e = b + len;
  std::ifstream maps("/proc/self/maps");
  int n = 0;
  for (std::string line; std::getline(maps, line);) {
    std::uintptr_t lo = 0, hi = 0;
    char dash = 0;
    std::istringstream(line) >> std::hex >> lo >> dash >> hi;
    n += lo < e && hi > b;
  }
  return n;
}

// Grown in steps from below a page to past several huge pages, the buffer keeps its
// bytes and stays one mapping: a kernel moves only a range that lies in one mapping.
TEST(Buffer, GrowsAsOneMappingAndKeepsItsBytes) {
  Buffer buf;
  std::size_t filled = 0;
  for (const std::size_t cap :
       {std::size_t{100}, std::size_t{64} << 10, std::size_t{300} << 10, std::size_t{3} << 20,
        std::size_t{9} << 20, std::size_t{21} << 20}) {
    ASSERT_TRUE(Reserve(buf, cap)) << cap;
    ASSERT_GE(buf.cap, cap);
    EXPECT_EQ(buf.cap, Rounded(cap)) << cap;
    for (; filled < cap; ++filled) buf.data[filled] = static_cast<std::uint8_t>(filled * 7 + 1);
    buf.size = filled;
    bool kept = true;
    for (std::size_t i = 0; i < filled && kept; ++i) {
      kept = buf.data[i] == static_cast<std::uint8_t>(i * 7 + 1);
    }
    EXPECT_TRUE(kept) << cap;
    EXPECT_EQ(MappingsOver(buf.data, buf.cap), 1) << cap;
  }
}

// A buffer that spans two mappings is one a kernel will not move (before Linux 6.17,
// nor grow after it): Reserve copies it into the new window, which is one mapping.
TEST(Buffer, GrowsByCopyingWhereTheKernelWillNotMoveIt) {
  const std::size_t page = PageSize();
  Buffer buf;
  ASSERT_TRUE(Reserve(buf, 3 * page));
  for (std::size_t i = 0; i < 3 * page; ++i) buf.data[i] = static_cast<std::uint8_t>(i * 5 + 3);
  buf.size = 3 * page - 1;
  // Read-only from the second page on: the kernel now keeps two mappings there.
  ASSERT_EQ(mprotect(buf.data + page, 2 * page, PROT_READ), 0);
  ASSERT_EQ(MappingsOver(buf.data, buf.cap), 2);
  ASSERT_TRUE(Reserve(buf, std::size_t{3} << 20));
  EXPECT_EQ(MappingsOver(buf.data, buf.cap), 1);
  bool kept = true;
  for (std::size_t i = 0; i < buf.size && kept; ++i) {
    kept = buf.data[i] == static_cast<std::uint8_t>(i * 5 + 3);
  }
  EXPECT_TRUE(kept);
  buf.data[buf.cap - 1] = 1;  // the whole of it is writable
}

// Where a refused move leaves the window is told by whether it is still mapped.
TEST(Pages, MappedUntilUnmapped) {
  const std::size_t page = PageSize();
  void* const p = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(p, MAP_FAILED);
  EXPECT_TRUE(PageMapped(p));
  ASSERT_EQ(munmap(p, page), 0);
  EXPECT_FALSE(PageMapped(p));
}

TEST(Buffer, RoundsToPagesThenHugePagesAndRefusesTheUnaddressable) {
  const std::size_t page = 4096, huge = std::size_t{2} << 20;
  if (Rounded(1) != page) GTEST_SKIP() << "this table is for 4 KiB pages";
  EXPECT_EQ(Rounded(page + 1), 2 * page);
  EXPECT_EQ(Rounded((std::size_t{256} << 10) - 1), std::size_t{256} << 10);
  EXPECT_EQ(Rounded(std::size_t{256} << 10), huge);  // from here on, whole huge pages
  EXPECT_EQ(Rounded(huge + 1), 2 * huge);
  EXPECT_EQ(Rounded(SIZE_MAX - page), 0U);
  Buffer buf;
  EXPECT_FALSE(Reserve(buf, SIZE_MAX - page));
  EXPECT_EQ(buf.data, nullptr);
}

}  // namespace
}  // namespace sys
