// Reading a whole named file into memory. Thread-safe.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>

#include "app/buffer.h"
#include "app/error.h"

namespace app {

struct ReadResult {
  Buffer file;               // the whole content, when `err` is empty
  std::optional<Error> err;  // "open PATH: ..." or "read PATH: ..."
};

// What a read may do, given by its caller: how many threads may read parts of a
// large file, how much it asks of one call, which call reads at an offset, and
// whether the memory it takes is held to the process's memory cgroups and the
// machine's free memory.
struct ReadPlan {
  int (*readers)();         // most threads reading at once; asked only for large files
  std::size_t max_request;  // most bytes asked of one read call
  ssize_t (*pread)(int fd, void* buf, std::size_t n, off_t off);
  bool budget;  // false: every reservation is tried as asked
};

// The plan of a real run: up to the degree of parallelism, and the CPU quota, in
// readers; requests under the kernel's largest transfer; the memory budget.
ReadPlan DefaultPlan();

// Reads `path` from its start until end of file, whatever size it reported, so that
// FIFOs, terminals and /proc files read whole too. The file is closed on every path.
// A buffer that cannot be had is the error "read PATH: cannot allocate memory", at
// once when the reported size cannot fit the address space or the memory budget.
ReadResult ReadFile(const std::string& path, const ReadPlan& plan = DefaultPlan());

}  // namespace app
