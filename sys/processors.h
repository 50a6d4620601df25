// The machine's processors as this process sees them. Thread-safe.
#pragma once

namespace sys {

// Returns how many logical processors this process may run on: the size of its
// affinity set (so `taskset -c 0` gives 1), or the online processors if the set
// cannot be read. Always at least 1.
int LogicalProcessors();

// Returns the CPU quota that applies to this process, in whole processors rounded up
// and at least 1 (on Linux its cgroups' cpu.max or cfs quota; on Windows its job's
// hard CPU rate cap). 0 when no quota applies or none can be read.
int CpuQuota();

}  // namespace sys
