#include "count/count.h"

namespace count {

Count Chunk(Piece data) {
  Count n = 0;
  for (const std::uint8_t b : data) n += b > kThreshold;
  return n;
}

}  // namespace count
