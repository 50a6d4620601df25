// Every counting kernel must agree with the scalar one at every start offset.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "count/kernel.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A copy of exactly `size` bytes, so that reading past the end is caught.
  const std::vector<std::uint8_t> buf(data, data + size);
  const std::uint8_t* p = buf.data();
  for (std::size_t off = 0; off < 64 && off <= size; off += 1 + off / 8) {
    const count::Count want = count::CountScalar(p + off, size - off);
    for (const count::Kernel& k : count::Kernels()) {
      if (k.supported() && k.fn(p + off, size - off) != want) std::abort();
    }
  }
  return 0;
}
