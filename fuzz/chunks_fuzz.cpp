// The ten-chunk total must equal the sequential count for every buffer, whatever the
// degree of parallelism and whichever way the workers run. Each input runs ten
// workers, so this target runs slower.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "chunkcount/count.h"
#include "chunkcount/parallelism.h"
#include "count/kernel.h"
#include "count/stage_test_helper.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the degree of parallelism, 1 to 16, from its low bits, and
  // with its top bit puts the workers on threads, which inputs far below kCoopMax
  // would not otherwise reach.
  count::SetParallelism(1 + data[0] % 16);
  const bool threads = (data[0] & 0x80) != 0;
  const std::vector<std::uint8_t> buf(data + 1, data + size);
  const count::Piece piece(buf.data(), buf.size());
  const auto l = static_cast<count::Count>(buf.size());
  const count::Count tot = threads
                               ? count::CountOnThreadsForTest(piece, count::Chunk, sys::StartTask)
                               : count::CountChunks(piece, l);
  if (tot != count::CountScalar(buf.data(), buf.size())) std::abort();
  return 0;
}
