#include "sys/error.h"

#include <windows.h>

#include <string_view>

#include "sys/error_text.h"
#include "sys/windows/names.h"

namespace sys {

std::string ErrorText(int code) {
  wchar_t* text = nullptr;
  // The system sizes the buffer: some translated texts are long. The wide text is
  // taken in the program's code page, as the rest of the report is.
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
      reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  std::string s = text != nullptr && n > 0 ? Narrow(std::wstring_view(text, n)) : std::string();
  LocalFree(text);
  // The system's texts are sentences ending in ".\r\n", a few with line breaks
  // inside; the error is one line of a report, so breaks become spaces, and the
  // final one and the period go.
  for (char& c : s) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  while (!s.empty() && s.back() == ' ') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  std::string one_line;
  for (const char c : s) {
    if (c != ' ' || one_line.empty() || one_line.back() != ' ') one_line.push_back(c);
  }
  return DescribeError(one_line, code);
}

}  // namespace sys
