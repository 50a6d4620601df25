// Reading a whole named file into memory. Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "sys/buffer.h"
#include "sys/error.h"

namespace sys {

struct ReadResult {
  Buffer file;               // the whole content, when `err` is empty
  std::optional<Error> err;  // "open PATH: ..." or "read PATH: ..."
  // Free `file` before the process ends, so that the next run finds its memory free:
  // it is a large share of the room (see Granted::give_back).
  bool give_back = false;
};

// Reads `n` bytes at `offset` of the open file `file` (a descriptor, or a Windows
// handle) into `dst`. Returns the bytes read, 0 at end of file, or -1 with the
// system's error (errno, or GetLastError) set.
using ReadAt = std::int64_t (*)(std::intptr_t file, void* dst, std::size_t n, std::uint64_t offset);

// What a read may do, given by its caller: how many threads may read parts of a
// large file, how much it asks of one call, and which call reads at an offset. The
// memory it takes is always held to the limits the system sets on the process (on
// Linux, its memory cgroups and the machine's free memory).
struct ReadPlan {
  int (*readers)();         // most threads reading at once; asked only for large files
  std::size_t max_request;  // most bytes asked of one read call
  ReadAt read_at;           // the positioned read of parallel parts
};

// The plan of a real run: `readers` as given, requests the system takes whole, and the
// system's positioned read.
ReadPlan DefaultPlan(int (*readers)());

// Reads `path` from its start until end of file, whatever size it reported, so that
// pipes, terminals and /proc files read whole too; "/dev/stdin" is standard input
// on every system. The file is closed on every path. A buffer that cannot be had is
// the error "read PATH: " and the system's out-of-memory text, at once when the
// reported size cannot fit the address space or the memory the system allows.
ReadResult ReadFile(const std::string& path, const ReadPlan& plan);

}  // namespace sys
