#include "sys/process.h"

#include <csignal>

namespace sys {

// A write past the file size limit (`ulimit -f`) then fails as on a full disk, rather
// than ending the process with SIGXFSZ.
void PrepareProcess() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace sys
