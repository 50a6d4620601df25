// The command line: the option table, its parser and the process's one option,
// `fname`. Parsing happens once, on the main thread, before any worker exists.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace app {

// The value of -fname: the file to read. Empty until the command line sets it.
extern std::string fname;

// A declared option; every option takes a string.
struct Flag {
  std::string name;
  std::string default_text;
  std::string usage;
  std::string* value;  // where a parsed value is stored
};

struct FlagSet {
  std::vector<Flag> flags;        // the declared options
  std::vector<std::string> args;  // arguments not consumed by parsing
  std::set<std::string> given;    // names of the options that were set
};

// Declares a string option `name` bound to `*value`, and sets `*value` to its default.
void StringVar(FlagSet& set, std::string* value, std::string name, std::string default_text,
               std::string usage);

// What parsing came to. When `exit` is true the process is to write `diagnostics` to
// standard error and end with `status`; otherwise the options are set and `set.args`
// holds the arguments left over.
struct ParseOutcome {
  bool exit = false;
  int status = 0;
  std::string diagnostics;
};

// Parses `args` (the process arguments without the invocation name `prog`).
// "-name value", "-name=value", and the same with two dashes set an option; parsing
// stops at the first argument that is not an option, a lone "-", or after "--".
// An unknown option, a bad name or a missing value is an error; -h and -help ask for
// the usage text. Both end with status 2.
ParseOutcome ParseArgs(FlagSet& set, std::string_view prog, std::vector<std::string> args);

// Returns "Usage of PROG:" followed by one line per declared option.
std::string Usage(const FlagSet& set, std::string_view prog);

// Returns the process's option table: -fname, bound to `fname`, which it resets to
// the empty default. Start-up makes it once and hands it to the run.
FlagSet DeclareOptions();

// Parses the process arguments against `set`, the table DeclareOptions made, so
// that `fname` holds the last value given. On an error or a help request it writes
// the diagnostics and usage to standard error and exits with status 2.
void Parse(FlagSet& set, int argc, char** argv);

}  // namespace app
