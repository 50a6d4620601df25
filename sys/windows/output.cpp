#include "sys/output.h"

#include <windows.h>

#include <algorithm>
#include <string>

#include "sys/windows/names.h"

namespace sys {

// WriteFile, not the C runtime's text streams, so that no CR is put before a LF.
namespace {

// A console shows bytes in its own code page, which is seldom the program's UTF-8;
// its wide call shows every character. Each call here is whole lines, so no
// character is cut in two. False where `text` cannot be converted.
bool WriteConsoleText(HANDLE console, std::string_view text) {
  const std::wstring wide = Wide(text);
  if (wide.empty()) return false;
  std::wstring_view rest = wide;
  constexpr std::size_t kMaxChars = 1 << 15;  // what a console takes in one call
  while (!rest.empty()) {
    DWORD wrote = 0;
    const auto ask = static_cast<DWORD>(std::min(rest.size(), kMaxChars));
    if (!WriteConsoleW(console, rest.data(), ask, &wrote, nullptr) || wrote == 0) return true;
    rest.remove_prefix(wrote);
  }
  return true;
}

}  // namespace

void WriteAll(Stream to, std::string_view text) {
  const HANDLE out = GetStdHandle(to == Stream::kStdout ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  // A console answers GetConsoleMode; a pipe or a file fails it and gets the bytes.
  DWORD mode = 0;
  if (!text.empty() && GetConsoleMode(out, &mode) && WriteConsoleText(out, text)) return;
  // WriteFile takes a 32-bit count.
  constexpr std::size_t kMaxWrite = std::size_t{1} << 30;
  while (!text.empty()) {
    DWORD wrote = 0;
    const auto ask = static_cast<DWORD>(std::min(text.size(), kMaxWrite));
    if (!WriteFile(out, text.data(), ask, &wrote, nullptr)) return;
    // A pipe in PIPE_NOWAIT mode takes what fits, which is nothing while it is full,
    // and no call waits for room: wait a moment and try again.
    if (wrote == 0) Sleep(1);
    text.remove_prefix(wrote);
  }
}

}  // namespace sys
