#include "sys/output.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "sys/windows/handles.h"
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
  if (out == nullptr || out == INVALID_HANDLE_VALUE || text.empty()) return;
  // A console answers GetConsoleMode; a pipe or a file fails it and gets the bytes.
  DWORD mode = 0;
  if (GetConsoleMode(out, &mode) && WriteConsoleText(out, text)) return;
  const bool pipe = GetFileType(out) == FILE_TYPE_PIPE;
  // A handle opened for overlapped I/O takes an OVERLAPPED with every write, and a
  // file's the offset to write at, since the system keeps no position for it: the
  // writes go where a synchronous handle's would, at its file pointer, which is
  // moved past them.
  const bool overlapped = IsOverlapped(out);
  OVERLAPPED at{};
  LARGE_INTEGER pos{};
  const bool positioned = overlapped && !pipe && SetFilePointerEx(out, pos, &pos, FILE_CURRENT);
  if (overlapped) {
    at.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (at.hEvent == nullptr) return;
  }
  // WriteFile takes a 32-bit count.
  constexpr std::size_t kMaxWrite = std::size_t{1} << 30;
  while (!text.empty()) {
    DWORD wrote = 0;
    const auto ask = static_cast<DWORD>(std::min(text.size(), kMaxWrite));
    at.Offset = static_cast<DWORD>(pos.QuadPart);
    at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(pos.QuadPart) >> 32);
    const bool ok =
        overlapped ? Finish(out, WriteFile(out, text.data(), ask, nullptr, &at), at, wrote) != 0
                   : WriteFile(out, text.data(), ask, &wrote, nullptr) != 0;
    // A write refused gives up quietly, as on Linux: a reader that went away, or a
    // full disk, never changes the run's status or what it says.
    if (!ok) break;
    // A pipe in PIPE_NOWAIT mode takes what fits, which is nothing while it is full,
    // and no call waits for room: wait a moment and try again.
    if (wrote == 0) {
      if (!pipe) break;
      Sleep(1);
    }
    text.remove_prefix(wrote);
    pos.QuadPart += wrote;
  }
  if (positioned) SetFilePointerEx(out, pos, nullptr, FILE_BEGIN);
  if (at.hEvent != nullptr) CloseHandle(at.hEvent);
}

}  // namespace sys
