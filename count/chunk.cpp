#include "chunkcount/count.h"
#include "count/kernel.h"

namespace count {

Count Chunk(Piece data) { return BestKernel().fn(data.data(), data.size()); }

}  // namespace count
