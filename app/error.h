// Error values: a one-line text that the caller decides what to do with.
#pragma once

#include <string>
#include <string_view>

namespace app {

struct Error {
  std::string text;
};

// Returns the system's description of `errnum` with a lower-case first letter where
// it starts with an ordinary word ("no such file or directory"), or "errno N" for a
// number the system has no text for.
std::string ErrnoText(int errnum);

// Returns the error "OP PATH: DESCRIPTION", e.g. "open notes.txt: permission denied".
Error OsError(std::string_view op, std::string_view path, int errnum);

}  // namespace app
