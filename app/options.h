// The command line: the one option, -fname, and its parser. Parsing happens once, on
// the main thread, before any worker exists.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace app {

// The value of -fname: the file to read. Empty until the command line sets it.
extern std::string fname;

// The option table's one entry; the option takes a string.
struct Flag {
  std::string_view name;
  std::string_view default_text;
  std::string_view usage;
};
inline constexpr Flag kFname{"fname", "", "name of the file to be chunked"};

// What parsing came to. When `exit` is true the process is to write `diagnostics` to
// standard error and end with `status`. Otherwise `value` is the last value -fname
// was given, or its default, and the arguments from `consumed` on are left over.
struct ParseOutcome {
  bool exit = false;
  int status = 0;
  std::string diagnostics;
  std::string value{kFname.default_text};
  std::size_t consumed = 0;
};

// Parses `args` (the process arguments without the invocation name `prog`).
// "-fname value", "-fname=value", and the same with two dashes set the value; parsing
// stops at the first argument that is not an option, a lone "-", or after "--".
// An unknown option, a bad name or a missing value is an error; -h and -help ask for
// the usage text. Both end with status 2. Reads and writes nothing else.
ParseOutcome ParseArgs(std::string_view prog, const std::vector<std::string>& args);

// Returns "Usage of PROG:" followed by the option's line.
std::string Usage(std::string_view prog);

// Parses the process arguments, sets `fname` to the value given and returns it. On
// an error or a help request it writes the diagnostics and usage to standard error
// and exits with status 2.
const std::string& Parse(int argc, char** argv);

}  // namespace app
