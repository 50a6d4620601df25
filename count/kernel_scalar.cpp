/*
 * Counts bytes one at a time, including the tail CountSse2 leaves.
 */
#include "count/kernel.h"

namespace count {

Count CountScalar(const std::uint8_t* p, std::size_t n) {
  Count c = 0;
  // Adds 0 for byte 100, 1 for 101.
  for (std::size_t i = 0; i < n; ++i) c += p[i] > kThreshold;
  return c;
}

}  // namespace count
