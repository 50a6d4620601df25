// Reading a whole named file into memory. Thread-safe.
#pragma once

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

// Reads `path` from its start until end of file, whatever size it reported, so that
// FIFOs, terminals and /proc files read whole too. The file is closed on every path.
// A buffer that cannot be had is the error "read PATH: cannot allocate memory", at
// once when the reported size cannot fit the address space.
ReadResult ReadFile(const std::string& path);

// ReadFile asking for at most `max_request` bytes per read call.
ReadResult ReadFileWith(const std::string& path, std::size_t max_request);

}  // namespace app
