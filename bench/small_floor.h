// What the floors for small files share: a count byte by byte and a line written with
// one system call. Benchmark use only: any failure exits with status 1.
#pragma once

#include <unistd.h>

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace small_floor {

// The tool counts under 64 bytes byte by byte, since probing the CPU for vectors
// costs more than it saves there; these floors do so for every file they take.
inline std::int64_t Count(const std::uint8_t* p, std::size_t n) {
  std::int64_t total = 0;
  for (std::size_t i = 0; i < n; ++i) total += p[i] > 100;
  return total;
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
