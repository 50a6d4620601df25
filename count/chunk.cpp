#include "chunkcount/count.h"
#include "count/kernel.h"

namespace count {
namespace {

// Below one 64-byte vector the plain loop is as quick as any kernel, and a small count
// need not ask the CPU what it has, which in a virtual machine costs more than it.
constexpr std::size_t kVectorBytes = 64;

}  // namespace

Count Chunk(Piece data) {
  if (data.size() < kVectorBytes) return CountScalar(data.data(), data.size());
  return BestKernel().fn(data.data(), data.size());
}

}  // namespace count
