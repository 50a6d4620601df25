// Preparing the process before its arguments are parsed. Main thread only.
#pragma once

namespace app {

// Sets the degree of parallelism to the logical processors this process may use,
// makes writes to a closed pipe fail with EPIPE instead of killing the process, and
// sets `fname` to the option's default. Call once, first thing.
void StartUp();

}  // namespace app
