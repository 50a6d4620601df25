// Counts the bytes above 100 in a buffer, in one pass and in ten chunks.
#include <cstdio>
#include <cstring>

#include "chunkcount/count.h"
#include "chunkcount/parallelism.h"

int main() {
  const char text[] = "zzzzzzzzzzaaaaaaaaaaeeeee";
  const count::Piece bytes(reinterpret_cast<const std::uint8_t*>(text), std::strlen(text));
  count::SetParallelism(4);
  const count::Count one_pass = count::Chunk(bytes);
  const count::Count chunked = count::CountChunks(bytes, static_cast<count::Count>(bytes.size()));
  std::printf("bytes > 100: %lld in one pass, %lld in ten chunks\n",
              static_cast<long long>(one_pass), static_cast<long long>(chunked));
  return one_pass == chunked ? 0 : 1;
}
