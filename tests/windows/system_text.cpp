// Prints the system's message text for a Win32 error code, exactly as FormatMessageA
// gives it (trailing period and line break included), so that a check can derive the
// tool's expected error lines without sharing the tool's own code.
//
//   system_text CODE
//
// Exits 0 after printing, 1 when the system has no text for CODE, 2 on a bad argument.
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: system_text CODE\n", stderr);
    return 2;
  }
  char* end = nullptr;
  errno = 0;
  const unsigned long code = std::strtoul(argv[1], &end, 10);
  if (end == argv[1] || *end != '\0' || errno != 0 || code > 0xFFFFFFFFUL) {
    std::fprintf(stderr, "system_text: not an error code: %s\n", argv[1]);
    return 2;
  }
  char* text = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument is where the pointer goes.
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
      reinterpret_cast<char*>(&text), 0, nullptr);
  if (length == 0) {
    std::fprintf(stderr, "system_text: no text for %lu (FormatMessageA failed with %lu)\n", code,
                 GetLastError());
    return 1;
  }
  // WriteFile, not the C library's stdout, whose text mode would turn "\r\n" into "\r\r\n".
  DWORD written = 0;
  const BOOL ok = WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, length, &written, nullptr);
  LocalFree(text);
  return ok && written == length ? 0 : 1;
}
