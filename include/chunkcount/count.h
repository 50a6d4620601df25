// Counting bytes greater than 100: once in a single pass, and once split into ten
// chunks counted by concurrent workers. Every function here is safe to call from any
// thread; none of them prints, opens files or allocates, except that CountChunks
// starts threads.
#pragma once

#include <cstdint>
#include <span>

namespace count {

// A count of bytes: file lengths, chunk sizes, counts and totals.
using Count = std::int64_t;

// A read-only view of a stretch of a byte buffer. It never owns or copies bytes.
using Piece = std::span<const std::uint8_t>;

// A byte is counted when its unsigned value is strictly greater than this.
inline constexpr std::uint8_t kThreshold = 100;

// The parallel stage cuts its buffer into this many pieces, one worker each.
inline constexpr int kChunks = 10;

struct Chan;  // chunkcount/chan.h

// Returns the number of bytes in `data` whose unsigned value is greater than 100.
Count Chunk(Piece data);

// The worker body: counts `data` as Chunk does, then sends the count on `ch` once.
// The send returns only when a receiver has taken the count. `ch` must stay alive
// until the count is taken; after that this call no longer touches it, so the
// receiver may destroy `ch` while this call is still returning.
void ChanChunk(Piece data, Chan& ch);

// Returns the size of pieces 1 to 9 for a buffer of `l` bytes: `l` / 10, rounded down.
// Piece 10 takes the remaining `l` - 9 * ChunkSize(l) bytes.
Count ChunkSize(Count l);

// Counts the first `l` bytes of `file` on ten concurrent workers, one per piece, and
// returns the sum of their counts, which always equals Chunk(file.first(l)). Workers
// are never joined; each ends after its one send. If the system refuses to start a
// worker, the caller counts that piece itself, so the total stays exact. For at most
// 32 MiB the workers are coroutines on the calling thread, taking turns, and no
// thread is started.
Count CountChunks(Piece file, Count l);

}  // namespace count
