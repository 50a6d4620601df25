// What the processor count and the CPU quota ask of Windows, behind one view that a
// test can replace, since wine gives neither processor groups nor CPU rate caps.
// Internal to sys/windows/; thread-safe where the view's functions are.
#pragma once

#include <windows.h>

#include "sys/processors.h"

namespace sys {

// The most jobs a view reports: the innermost and those it is nested in.
inline constexpr int kMaxJobs = 16;

struct ProcessorView {
  // The active processors of `group`, or of every group for ALL_PROCESSOR_GROUPS.
  DWORD (*active)(WORD group);
  // The groups the process spans, as GetProcessGroupAffinity gives them; false
  // where the system does not say.
  bool (*groups)(USHORT* out, USHORT& count);
  // The process's affinity mask in its first group, or 0.
  DWORD_PTR (*affinity)();
  // The CPU rate control of each job the process is in that can be read, the
  // innermost first. Returns how many were written.
  int (*jobs)(JOBOBJECT_CPU_RATE_CONTROL_INFORMATION (&out)[kMaxJobs]);
};

// The system's own view.
ProcessorView SystemProcessors();

// LogicalProcessors and CpuQuota over `view`.
int LogicalProcessorsWith(const ProcessorView& view);
int CpuQuotaWith(const ProcessorView& view);

}  // namespace sys
