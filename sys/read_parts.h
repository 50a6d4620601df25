// How each system's whole-file read cuts a large file into parts read at once, and
// what of them it keeps. Internal to sys/.
#pragma once

#include <cstddef>

namespace sys {

// First reservation for what reports no size (pipes, FIFOs, /proc files, terminals).
inline constexpr std::size_t kUnknownSizeStart = std::size_t{64} << 10;

// Regular files at least this large are read by several threads at once, each
// filling (and taking the page faults of) its own part of the buffer. Beyond eight
// readers memory bandwidth is saturated and more only cost (docs/performance.md).
inline constexpr std::size_t kParallelMin = std::size_t{16} << 20;
inline constexpr std::size_t kPartMin = std::size_t{8} << 20;
inline constexpr int kMaxParts = 8;

// Bytes [start, start + want) of the file, and what reading them came to.
struct PartSpan {
  std::size_t start = 0;
  std::size_t want = 0;
  std::size_t got = 0;  // bytes read before end of file or an error
  int err = 0;          // the system's error of a failed read, or 0
};

// Cuts `size` bytes into parts of at least `part_min` bytes (one part when it is
// smaller), no more than `readers` taken as 1 to kMaxParts; the last part takes the
// rest. Returns how many parts there are.
int CutParts(std::size_t size, std::size_t part_min, int readers, PartSpan (&parts)[kMaxParts]);

// What `n` parts read at once come to: the first failed part's error, or 0 with
// `kept` the bytes up to the first part that met end of file early. The file shrank
// while it was read there, and what lies beyond is not one consistent read.
int PartsOutcome(const PartSpan (&parts)[kMaxParts], int n, std::size_t& kept);

}  // namespace sys
