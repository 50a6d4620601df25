// Error values: a one-line text that the caller decides what to do with. Thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace sys {

struct Error {
  std::string text;
};

// Returns the operating system's description of error `code` (an errno value on
// Linux, a GetLastError value on Windows) as one line, with a lower-case first letter
// where it starts with an ordinary word ("no such file or directory"; on Windows
// without its closing period), or "errno N" for a number the system has no text for.
std::string ErrorText(int code);

// Returns the error "OP PATH: DESCRIPTION", e.g. "open notes.txt: permission denied".
Error OsError(std::string_view op, std::string_view path, int code);

}  // namespace sys
