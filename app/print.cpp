#include "app/print.h"

#include <unistd.h>

#include <cerrno>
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

}  // namespace

std::string Format(std::string_view format, std::initializer_list<Arg> args) {
  std::string out;
  const Arg* next = args.begin();
  for (std::size_t i = 0; i < format.size(); ++i) {
    const char ch = format[i];
    if (ch != '%' || i + 1 == format.size()) {
      out.push_back(ch);
      continue;
    }
    const char verb = format[++i];
    if (verb == '%') {
      out.push_back('%');
      continue;
    }
    if (next == args.end()) {
      out.append("%!").push_back(verb);
      out.append("(MISSING)");
      continue;
    }
    const Arg& a = *next++;
    if (verb == 'q' && !a.is_int) {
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

void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace app
