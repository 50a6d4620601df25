#include "app/cpus.h"

#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace app {

int LogicalProcessors() {
  // The kernel's mask may be larger than a default cpu_set_t; grow until it fits.
  for (std::size_t n = CPU_SETSIZE; n <= (std::size_t{1} << 20); n *= 2) {
    cpu_set_t* set = CPU_ALLOC(n);
    if (set == nullptr) break;
    const std::size_t size = CPU_ALLOC_SIZE(n);
    const int rc = sched_getaffinity(0, size, set);
    const int count = rc == 0 ? CPU_COUNT_S(size, set) : 0;
    const int err = errno;
    CPU_FREE(set);
    if (rc == 0 && count > 0) return count;
    if (rc != 0 && err != EINVAL) break;
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

}  // namespace app
