// The machine's processors as this process sees them. Thread-safe.
#pragma once

#include "app/cgroup.h"

namespace app {

// Returns how many logical processors this process may run on: the size of its CPU
// affinity set (so `taskset -c 0` gives 1), or the online processors if the set
// cannot be read. Always at least 1.
int LogicalProcessors();

// Returns the CPU quota of this process's cgroups in whole processors, rounded up and
// at least 1: the tightest of cpu.max (v2) and cpu.cfs_quota_us over cpu.cfs_period_us
// (v1), over its own cgroup and each ancestor. 0 when no quota applies or none can be
// read.
int CpuQuota();

// CpuQuota from the files `read` gives.
int CpuQuotaWith(const FileReader& read);

}  // namespace app
