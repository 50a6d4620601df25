/*
 * Sets the process-wide state that Run later reads.
 */
#include "app/startup.h"

#include "app/options.h"
#include "chunkcount/parallelism.h"
#include "sys/process.h"
#include "sys/processors.h"

namespace app {

void StartUp() {
  sys::PrepareProcess();
  count::SetParallelism(sys::LogicalProcessors());
  // Must precede Run's Parse, or this default would overwrite a parsed name.
  fname = kFname.default_text;
}

}  // namespace app
