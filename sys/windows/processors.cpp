#include "sys/processors.h"

#include <windows.h>

#include <bit>
#include <climits>
#include <cstdint>

namespace sys {
namespace {

int ActiveProcessors() {
  const DWORD n = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return n > 0 && n <= INT_MAX ? static_cast<int>(n) : 1;
}

// Whole processors for `rate`, in hundredths of a percent of the whole machine.
int ProcessorsFor(DWORD rate) {
  if (rate == 0) return 0;
  const std::uint64_t n =
      (std::uint64_t{rate} * static_cast<std::uint64_t>(ActiveProcessors()) + 9999) / 10000;
  return n == 0 ? 1 : static_cast<int>(n);
}

}  // namespace

int LogicalProcessors() {
  // A process may span several processor groups of up to 64 each (Windows 11 lets it
  // by default); the affinity mask tells of its first group only, so a process in
  // more than one counts their processors.
  USHORT groups[64];
  USHORT count = 64;
  if (GetProcessGroupAffinity(GetCurrentProcess(), &count, groups) && count > 1) {
    std::uint64_t n = 0;
    for (USHORT k = 0; k < count; ++k) n += GetActiveProcessorCount(groups[k]);
    if (n > 0) return n > INT_MAX ? INT_MAX : static_cast<int>(n);
  }
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    return std::popcount(static_cast<std::uint64_t>(process));
  }
  return ActiveProcessors();
}

int CpuQuota() {
  JOBOBJECT_CPU_RATE_CONTROL_INFORMATION info{};
  // The job the process is in, if any; outside one the call fails.
  if (!QueryInformationJobObject(nullptr, JobObjectCpuRateControlInformation, &info, sizeof info,
                                 nullptr)) {
    return 0;
  }
  if ((info.ControlFlags & JOB_OBJECT_CPU_RATE_CONTROL_ENABLE) == 0) return 0;
  // A minimum and a maximum rate (Windows 10 and later) share CpuRate's word: the
  // maximum is its high half. The toolchain's headers may predate the flag.
  constexpr DWORD kMinMaxRate = 0x10;
  if ((info.ControlFlags & kMinMaxRate) != 0) return ProcessorsFor(info.CpuRate >> 16);
  if ((info.ControlFlags & JOB_OBJECT_CPU_RATE_CONTROL_HARD_CAP) != 0) {
    return ProcessorsFor(info.CpuRate);
  }
  return 0;  // a weight shares the machine; it caps nothing
}

}  // namespace sys
