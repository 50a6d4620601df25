// The system's memory pages: their size, and whether one is mapped. Thread-safe.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace sys {

// The size of a page, asked of the system once.
inline std::size_t PageSize() {
  static const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return page;
}

// Whether anything is mapped at the page that starts at `p`: mincore fails with
// ENOMEM exactly where nothing is.
inline bool PageMapped(void* p) {
  unsigned char resident = 0;
  return mincore(p, PageSize(), &resident) == 0 || errno != ENOMEM;
}

}  // namespace sys
