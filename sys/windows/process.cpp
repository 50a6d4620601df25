#include "sys/process.h"

#include <windows.h>

namespace sys {

// Windows has no SIGPIPE: a write to a closed pipe fails with ERROR_NO_DATA, and
// WriteAll gives up quietly. What a command-line tool must not do there is stop for a
// dialog box nobody will see: for a drive with no disk in it, a file it cannot open,
// or a crash.
void PrepareProcess() {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
}

}  // namespace sys
