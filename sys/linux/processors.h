// How the CPU quota is found in the cgroup files, for tests that give their own.
#pragma once

#include "sys/linux/cgroup.h"
#include "sys/processors.h"

namespace sys {

// CpuQuota from the files `read` gives: the tightest of cpu.max (v2) and
// cpu.cfs_quota_us over cpu.cfs_period_us (v1), over the process's own cgroup and
// each ancestor.
int CpuQuotaWith(const FileReader& read);

}  // namespace sys
