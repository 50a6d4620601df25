#include "app/print.h"

#include <charconv>

namespace app {
namespace {

void AppendInt(std::string& out, std::int64_t n) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  out.append(digits, end);
}

void AppendDefault(std::string& out, const Arg& a) {
  if (a.is_int) {
    AppendInt(out, a.n);
  } else {
    out.append(a.s);
  }
}

void AppendQuoted(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (const char ch : s) {
    const auto b = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\n': out.append("\\n"); break;
      case '\t': out.append("\\t"); break;
      case '\r': out.append("\\r"); break;
      default:
        if (b < 0x20 || b == 0x7f) {
          out.append("\\x");
          out.push_back(kHex[b >> 4]);
          out.push_back(kHex[b & 0xf]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

// What may stand between "%" and its verb in the formats other tools accept.
constexpr std::string_view kModifiers = "+-# 0123456789.*";

}  // namespace

std::string Format(std::string_view format, std::initializer_list<Arg> args) {
  std::string out;
  const Arg* next = args.begin();
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      out.push_back(format[i]);
      continue;
    }
    // Flags, widths and precisions are not supported, but they are taken as part of
    // the directive so that "%5d" is reported whole rather than as "%5" and a "d".
    const std::size_t verb = format.find_first_not_of(kModifiers, i + 1);
    if (verb == std::string_view::npos) {
      out.append("%!").append(format.substr(i + 1)).append("(NOVERB)");
      break;
    }
    const std::string_view directive = format.substr(i + 1, verb - i);
    i = verb;
    if (directive == "%") {
      out.push_back('%');
      continue;
    }
    const bool known = directive == "s" || directive == "d" || directive == "q";
    if (!known) {
      // It still takes its operand, so that the verbs after it print theirs.
      if (next != args.end()) ++next;
      out.append("%!").append(directive).append("(BADVERB)");
      continue;
    }
    if (next == args.end()) {
      out.append("%!").append(directive).append("(MISSING)");
      continue;
    }
    const Arg& a = *next++;
    if (directive == "q" && !a.is_int) {
      AppendQuoted(out, a.s);
    } else {
      AppendDefault(out, a);
    }
  }
  return out;
}

std::string Operands(std::initializer_list<Arg> args) {
  std::string out;
  for (const Arg& a : args) {
    if (&a != args.begin()) out.push_back(' ');
    AppendDefault(out, a);
  }
  out.push_back('\n');
  return out;
}

}  // namespace app
