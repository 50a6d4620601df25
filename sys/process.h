// Preparing the process for a run, and its arguments. Main thread only.
#pragma once

#include <string>
#include <vector>

namespace sys {

// Makes writes to a closed pipe, or past the file size limit, fail instead of ending
// the process, so that a reader that leaves early (`| head -1`) or a full output file
// does not change the exit status. Call once, first.
void PrepareProcess();

// The process's arguments, its invocation name first, as the program's strings, from
// main's `argc` and `argv`: on Linux those as they are. Windows reads them again from
// its UTF-16 command line, by the C runtime's rules, since main's were converted to
// the program's code page with a character that has no form there replaced by one
// that has, which can name another file.
#if defined(_WIN32)
std::vector<std::string> Arguments(int argc, char** argv);
#else
inline std::vector<std::string> Arguments(int argc, char** argv) { return {argv, argv + argc}; }
#endif

}  // namespace sys
