/*
 * Builds one-line error texts from an operating system's description or, where that is empty, from
 * the number.
 */
#include "sys/error.h"

#include "sys/error_text.h"

namespace sys {
namespace {

bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }

}  // namespace

std::string DescribeError(std::string_view text, int code) {
  if (text.empty()) return "errno " + std::to_string(code);
  std::string s(text);
  // A lone capital counts as a word, so "A" becomes "a"; a second capital keeps both.
  if (IsUpper(s[0]) && (s.size() == 1 || !IsUpper(s[1]))) {
    s[0] = static_cast<char>(s[0] - 'A' + 'a');
  }
  return s;
}

Error OsError(std::string_view op, std::string_view path, int code) {
  std::string text;
  text.reserve(op.size() + path.size() + 40);
  text.append(op).append(" ").append(path).append(": ").append(ErrorText(code));
  return Error{std::move(text)};
}

}  // namespace sys
