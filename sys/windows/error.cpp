#include "sys/error.h"

#include <windows.h>

#include "sys/error_text.h"

namespace sys {

std::string ErrorText(int code) {
  char text[512];
  const DWORD n = FormatMessageA(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, static_cast<DWORD>(code),
      MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text, sizeof text, nullptr);
  std::string_view s(text, n);
  // The system's texts are sentences ending in ".\r\n"; the error is one line in a
  // report, so the line break and the period go.
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) {
    s.remove_suffix(1);
  }
  if (!s.empty() && s.back() == '.') s.remove_suffix(1);
  return DescribeError(s, code);
}

}  // namespace sys
