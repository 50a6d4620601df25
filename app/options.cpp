#include "app/options.h"

#include <cstdlib>
#include <utility>

#include "app/print.h"
#include "sys/process.h"

namespace app {

std::string fname;

void StringVar(FlagSet& set, std::string* value, std::string name, std::string default_text,
               std::string usage) {
  *value = default_text;
  set.flags.push_back(Flag{std::move(name), std::move(default_text), std::move(usage), value});
}

std::string Usage(const FlagSet& set, std::string_view prog) {
  std::string out = Format("Usage of %s:\n", {prog});
  for (const Flag& f : set.flags) {
    out += Format("  -%s=%q: %s\n", {f.name, f.default_text, f.usage});
  }
  return out;
}

namespace {

ParseOutcome Fail(const FlagSet& set, std::string_view prog, std::string message) {
  return ParseOutcome{true, 2, std::move(message) + "\n" + Usage(set, prog)};
}

Flag* Find(FlagSet& set, std::string_view name) {
  for (Flag& f : set.flags) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

}  // namespace

ParseOutcome ParseArgs(FlagSet& set, std::string_view prog, std::vector<std::string> args) {
  std::size_t next = 0;  // first argument not yet consumed
  for (;;) {
    if (next == args.size()) break;
    const std::string& s = args[next];
    if (s.size() < 2 || s[0] != '-') break;  // "", "-" and non-options stop parsing
    std::size_t dashes = 1;
    if (s[1] == '-') {
      dashes = 2;
      if (s.size() == 2) {  // "--" ends the options and is consumed
        ++next;
        break;
      }
    }
    std::string name = s.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return Fail(set, prog, Format("bad flag syntax: %s", {s}));
    }
    ++next;
    bool has_value = false;
    std::string value;
    if (const auto eq = name.find('=', 1); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      has_value = true;
    }
    Flag* flag = Find(set, name);
    if (flag == nullptr) {
      if (name == "help" || name == "h") return ParseOutcome{true, 2, Usage(set, prog)};
      return Fail(set, prog, Format("flag provided but not defined: -%s", {name}));
    }
    if (!has_value) {
      if (next == args.size()) {
        return Fail(set, prog, Format("flag needs an argument: -%s", {name}));
      }
      value = args[next++];  // taken whatever it looks like, even "-x"
    }
    *flag->value = std::move(value);
    set.given.insert(flag->name);
  }
  args.erase(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(next));
  set.args = std::move(args);
  return ParseOutcome{};
}

FlagSet DeclareOptions() {
  FlagSet set;
  StringVar(set, &fname, "fname", "", "name of the file to be chunked");
  return set;
}

void Parse(FlagSet& set, int argc, char** argv) {
  std::vector<std::string> args = sys::Arguments(argc, argv);
  // A process may be started with no arguments at all, not even its name.
  const std::string prog = args.empty() ? std::string() : std::move(args.front());
  if (!args.empty()) args.erase(args.begin());
  const ParseOutcome outcome = ParseArgs(set, prog, std::move(args));
  if (outcome.exit) {
    sys::WriteAll(sys::Stream::kStderr, outcome.diagnostics);
    std::exit(outcome.status);
  }
}

}  // namespace app
