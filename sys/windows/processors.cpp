#include "sys/windows/processors.h"

#include <windows.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>

namespace sys {
namespace {

int ActiveProcessors(const ProcessorView& view) {
  const DWORD n = view.active(ALL_PROCESSOR_GROUPS);
  return n > 0 && n <= INT_MAX ? static_cast<int>(n) : 1;
}

// Whole processors for `rate`, in hundredths of a percent of the whole machine.
int ProcessorsFor(DWORD rate, int processors) {
  if (rate == 0) return 0;
  const std::uint64_t n =
      (std::uint64_t{rate} * static_cast<std::uint64_t>(processors) + 9999) / 10000;
  return n == 0 ? 1 : static_cast<int>(std::min<std::uint64_t>(n, INT_MAX));
}

// The cap one job sets, in whole processors, or 0.
int JobCap(const JOBOBJECT_CPU_RATE_CONTROL_INFORMATION& info, int processors) {
  if ((info.ControlFlags & JOB_OBJECT_CPU_RATE_CONTROL_ENABLE) == 0) return 0;
  // A minimum and a maximum rate (Windows 10 and later) share CpuRate's word: the
  // maximum is its high half. The toolchain's headers may predate the flag.
  constexpr DWORD kMinMaxRate = 0x10;
  if ((info.ControlFlags & kMinMaxRate) != 0) return ProcessorsFor(info.CpuRate >> 16, processors);
  if ((info.ControlFlags & JOB_OBJECT_CPU_RATE_CONTROL_HARD_CAP) != 0) {
    return ProcessorsFor(info.CpuRate, processors);
  }
  return 0;  // a weight shares the machine; it caps nothing
}

DWORD SystemActive(WORD group) { return GetActiveProcessorCount(group); }

bool SystemGroups(USHORT* out, USHORT& count) {
  return GetProcessGroupAffinity(GetCurrentProcess(), &count, out) != 0;
}

DWORD_PTR SystemAffinity() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  return GetProcessAffinityMask(GetCurrentProcess(), &process, &system) ? process : 0;
}

// Only the innermost job can be read: the system names no job the process is in
// but that one (a null handle), and gives no way from a job to the one enclosing it.
// A job's cap binds every job nested in it, so that an enclosing job's tighter cap
// goes unseen unless whoever nests the jobs repeats it in the inner one.
int SystemJobs(JOBOBJECT_CPU_RATE_CONTROL_INFORMATION (&out)[kMaxJobs]) {
  out[0] = {};
  return QueryInformationJobObject(nullptr, JobObjectCpuRateControlInformation, &out[0],
                                   sizeof out[0], nullptr)
             ? 1
             : 0;
}

}  // namespace

ProcessorView SystemProcessors() {
  return ProcessorView{SystemActive, SystemGroups, SystemAffinity, SystemJobs};
}

int LogicalProcessorsWith(const ProcessorView& view) {
  // A process may span several processor groups of up to 64 each (Windows 11 lets it
  // by default); the affinity mask tells of its first group only, so a process in
  // more than one counts their processors.
  USHORT groups[64];
  USHORT count = 64;
  if (view.groups(groups, count) && count > 1) {
    std::uint64_t n = 0;
    for (USHORT k = 0; k < std::min<USHORT>(count, 64); ++k) n += view.active(groups[k]);
    if (n > 0) return n > INT_MAX ? INT_MAX : static_cast<int>(n);
  }
  const DWORD_PTR mask = view.affinity();
  if (mask != 0) return std::popcount(static_cast<std::uint64_t>(mask));
  return ActiveProcessors(view);
}

int CpuQuotaWith(const ProcessorView& view) {
  JOBOBJECT_CPU_RATE_CONTROL_INFORMATION jobs[kMaxJobs] = {};
  const int n = std::clamp(view.jobs(jobs), 0, kMaxJobs);
  const int processors = ActiveProcessors(view);
  // Every job's cap binds the process: the tightest one holds.
  int tightest = 0;
  for (int k = 0; k < n; ++k) {
    const int cap = JobCap(jobs[k], processors);
    if (cap > 0 && (tightest == 0 || cap < tightest)) tightest = cap;
  }
  return tightest;
}

int LogicalProcessors() { return LogicalProcessorsWith(SystemProcessors()); }

int CpuQuota() { return CpuQuotaWith(SystemProcessors()); }

}  // namespace sys
