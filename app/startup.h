// Preparing the process before its arguments are parsed. Main thread only.
#pragma once

#include "app/options.h"

namespace app {

// Sets the degree of parallelism to the logical processors this process may use,
// makes writes to a closed pipe fail with EPIPE instead of killing the process, and
// returns the option table, -fname declared, that Run parses. Call once, first thing.
FlagSet StartUp();

}  // namespace app
