/*
 * Turns the process arguments into the file name held in the process-wide `fname`. ParseArgs does
 * the scanning without touching that variable or any stream: it hands back an outcome, which on an
 * error is built by Fail and carries the usage text. Parse is the layer with effects: it splits
 * off the invocation name, runs ParseArgs, and then either prints the diagnostics and exits or
 * stores the value.
 */
#include "app/options.h"

#include <cstdlib>
#include <utility>

#include "app/print.h"
#include "sys/process.h"

namespace app {

std::string fname{kFname.default_text};

std::string Usage(std::string_view prog) {
  return Format("Usage of %s:\n", {prog}) +
         Format("  -%s=%q: %s\n", {kFname.name, kFname.default_text, kFname.usage});
}

namespace {

ParseOutcome Fail(std::string_view prog, std::string message) {
  ParseOutcome out;
  out.exit = true;
  out.status = 2;
  out.diagnostics = std::move(message) + "\n" + Usage(prog);
  return out;
}

}  // namespace

ParseOutcome ParseArgs(std::string_view prog, const std::vector<std::string>& args) {
  ParseOutcome out;
  // An alias into the result, so each way out of the loop leaves the count up to date: "-fname a
  // rest" ends with 2.
  std::size_t& next = out.consumed;  // first argument not yet consumed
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
      return Fail(prog, Format("bad flag syntax: %s", {s}));
    }
    ++next;
    // Kept apart from `value` because "-fname=" gives an empty value and must not take the next
    // argument.
    bool has_value = false;
    std::string value;
    // Splits at the first '=' only: "fname=a=b" becomes the name "fname" and the value "a=b".
    if (const auto eq = name.find('=', 1); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      has_value = true;
    }
    if (name != kFname.name) {
      if (name == "help" || name == "h") {
        ParseOutcome help;
        help.exit = true;
        help.status = 2;
        help.diagnostics = Usage(prog);
        return help;
      }
      return Fail(prog, Format("flag provided but not defined: -%s", {name}));
    }
    if (!has_value) {
      if (next == args.size()) return Fail(prog, Format("flag needs an argument: -%s", {name}));
      value = args[next++];  // taken whatever it looks like, even "-x"
    }
    out.value = std::move(value);
  }
  return out;
}

const std::string& Parse(int argc, char** argv) {
  std::vector<std::string> args = sys::Arguments(argc, argv);
  // A process may be started with no arguments at all, not even its name.
  const std::string prog = args.empty() ? std::string() : std::move(args.front());
  if (!args.empty()) args.erase(args.begin());
  ParseOutcome outcome = ParseArgs(prog, args);
  if (outcome.exit) {
    sys::WriteAll(sys::Stream::kStderr, outcome.diagnostics);
    std::exit(outcome.status);
  }
  fname = std::move(outcome.value);
  return fname;
}

}  // namespace app
