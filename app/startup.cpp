/*
 * Runs the process-wide preparations first, then hands the declared options to the caller by
 * value.
 */
#include "app/startup.h"

#include "app/options.h"
#include "chunkcount/parallelism.h"
#include "sys/process.h"
#include "sys/processors.h"

namespace app {

FlagSet StartUp() {
  sys::PrepareProcess();
  count::SetParallelism(sys::LogicalProcessors());
  return DeclareOptions();
}

}  // namespace app
