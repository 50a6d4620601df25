// What the floors for small files share: the read to end of file, a count byte by
// byte, the ten tenths, and a line written with one system call. Benchmark use only:
// any failure exits with status 1.
#pragma once

#include <unistd.h>

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "chunkcount/count.h"

namespace small_floor {

// The tool's own count of pieces.
inline constexpr std::size_t kChunks = count::kChunks;

// The tool counts under 64 bytes byte by byte, since probing the CPU for vectors
// costs more than it saves there; these floors do so for every file they take.
inline std::int64_t Count(const std::uint8_t* p, std::size_t n) {
  std::int64_t total = 0;
  for (std::size_t i = 0; i < n; ++i) total += p[i] > 100;
  return total;
}

// Reads `fd` to its end into buf[0, cap) and returns how many bytes it gave; a file
// that fills the buffer exits with 1, since the floors take no larger one.
inline std::size_t ReadToEnd(int fd, std::uint8_t* buf, std::size_t cap) {
  std::size_t n = 0;
  for (;;) {
    if (n == cap) _exit(1);
    const ssize_t got = read(fd, buf + n, cap - n);
    if (got < 0) _exit(1);
    if (got == 0) return n;
    n += static_cast<std::size_t>(got);
  }
}

// One of the ten pieces the second count cuts the file into: the last takes the rest.
struct Tenth {
  const std::uint8_t* p;
  std::size_t n;
  std::int64_t count;
};

inline void CutTenths(const std::uint8_t* p, std::size_t n, Tenth (&tenth)[kChunks]) {
  const std::size_t c = n / kChunks;
  for (std::size_t k = 0; k < kChunks; ++k) {
    tenth[k] = Tenth{p + c * k, k < kChunks - 1 ? c : n - c * k, 0};
  }
}

// Text of up to a name of PATH_MAX bytes and the words around it.
struct Line {
  char text[4160];
  std::size_t n = 0;

  void Add(const char* s) { Add(s, std::strlen(s)); }
  void Add(const char* s, std::size_t len) {
    if (len > sizeof text - n) _exit(1);
    std::memcpy(text + n, s, len);
    n += len;
  }
  void Add(std::int64_t v) {
    char digits[24];
    const char* end = std::to_chars(digits, digits + sizeof digits, v).ptr;
    Add(digits, static_cast<std::size_t>(end - digits));
  }
};

inline void Write(const Line& line) {
  if (write(STDOUT_FILENO, line.text, line.n) != static_cast<ssize_t>(line.n)) _exit(1);
}

// The first line of the report, written before the file is opened.
inline void Announce(const char* name) {
  Line first;
  first.Add("Attempting to read ");
  first.Add(name);
  first.Add("\n");
  Write(first);
}

}  // namespace small_floor
