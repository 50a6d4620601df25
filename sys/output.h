// Writing to the process's standard output and standard error. Thread-safe.
#pragma once

#include <string_view>

namespace sys {

enum class Stream { kStdout, kStderr };

// Writes all of `text`, byte for byte (no line-end translation), retrying short
// writes and interruptions, and waiting while a non-blocking pipe is full. Gives up
// silently on any other error: a reader that went away never changes the report.
void WriteAll(Stream to, std::string_view text);

}  // namespace sys
