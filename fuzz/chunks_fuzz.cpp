// The ten-chunk total must equal the sequential count for every buffer, whatever the
// degree of parallelism. Each input runs ten workers, so this target runs slower.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "chunkcount/count.h"
#include "chunkcount/parallelism.h"
#include "count/kernel.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the degree of parallelism, 1 to 16.
  count::SetParallelism(1 + data[0] % 16);
  const std::vector<std::uint8_t> buf(data + 1, data + size);
  const count::Piece piece(buf.data(), buf.size());
  const auto l = static_cast<count::Count>(buf.size());
  if (count::CountChunks(piece, l) != count::CountScalar(buf.data(), buf.size())) std::abort();
  return 0;
}
