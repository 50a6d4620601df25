#include "app/startup.h"

#include <csignal>

#include "app/cpus.h"
#include "app/options.h"
#include "chunkcount/parallelism.h"

namespace app {

FlagSet StartUp() {
  // A reader that leaves early (`| head -1`) must not change the exit status.
  std::signal(SIGPIPE, SIG_IGN);
  count::SetParallelism(LogicalProcessors());
  return DeclareOptions();
}

}  // namespace app
