// The machine's processors as this process sees them. Thread-safe.
#pragma once

namespace app {

// Returns how many logical processors this process may run on: the size of its CPU
// affinity set (so `taskset -c 0` gives 1), or the online processors if the set
// cannot be read. Always at least 1.
int LogicalProcessors();

}  // namespace app
