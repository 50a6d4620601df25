// Feeds argument vectors to the option parser. The input is split at NUL bytes into
// arguments. Parsing must never crash, and its outcome must be one of the shapes the
// parser promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/options.h"

namespace {

bool EndsWith(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

bool StartsWith(const std::string& s, const std::string& start) { return s.rfind(start, 0) == 0; }

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.emplace_back();
    } else {
      args.back().push_back(static_cast<char>(data[i]));
    }
  }
  if (size == 0) args.clear();

  const app::ParseOutcome out = app::ParseArgs("prog", args);
  const std::string usage = app::Usage("prog");

  if (out.exit) {
    Check(out.status == 2);
    Check(EndsWith(out.diagnostics, usage));
    const std::string message = out.diagnostics.substr(0, out.diagnostics.size() - usage.size());
    Check(message.empty() || StartsWith(message, "bad flag syntax: ") ||
          StartsWith(message, "flag provided but not defined: -") ||
          message == "flag needs an argument: -fname\n");
    return 0;
  }
  Check(out.status == 0 && out.diagnostics.empty());
  // What is left over is a tail of the input, and it does not start with an option.
  const std::size_t consumed = out.consumed;
  Check(consumed <= args.size());
  if (consumed < args.size()) {
    const std::string& first = args[consumed];
    const bool after_dashes = consumed > 0 && args[consumed - 1] == "--";
    Check(after_dashes || first.size() < 2 || first[0] != '-');
  }
  // The value is the default or came from the consumed input: a whole argument, or
  // the text after "=".
  bool found = out.value.empty();
  for (std::size_t i = 0; i < consumed; ++i) {
    found = found || args[i] == out.value || EndsWith(args[i], "=" + out.value);
  }
  Check(found);
  return 0;
}
