#include "sys/process.h"

#include <windows.h>

#include <string>
#include <vector>

#include "sys/windows/names.h"

// The C runtime's split of a UTF-16 command line into arguments, by the rules it split
// main's narrow one with, and whether those expand wildcards.
extern "C" {
struct CrtStartupInfo {
  int newmode;
};
int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env, int glob,  // NOLINT
                   CrtStartupInfo* info);
extern int _dowildcard;  // NOLINT
}

namespace sys {

// Windows has no SIGPIPE: a write to a closed pipe fails with ERROR_NO_DATA, and
// WriteAll gives up quietly. What a command-line tool must not do there is stop for a
// dialog box nobody will see: for a drive with no disk in it, a file it cannot open,
// or a crash.
void PrepareProcess() {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
}

std::vector<std::string> Arguments(int argc, char** argv) {
  int n = 0;
  wchar_t** wide = nullptr;
  wchar_t** env = nullptr;
  CrtStartupInfo info{0};
  if (__wgetmainargs(&n, &wide, &env, _dowildcard, &info) != 0 || wide == nullptr) {
    return {argv, argv + argc};
  }
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) args.push_back(ProgramText(wide[i]));
  return args;
}

}  // namespace sys
