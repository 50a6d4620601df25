#include "sys/output.h"

#include <windows.h>

#include <algorithm>

namespace sys {

// WriteFile, not the C runtime's text streams, so that no CR is put before a LF.
void WriteAll(Stream to, std::string_view text) {
  const HANDLE out = GetStdHandle(to == Stream::kStdout ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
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
