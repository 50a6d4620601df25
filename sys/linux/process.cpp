#include "sys/process.h"

#include <csignal>

namespace sys {

void PrepareProcess() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace sys
