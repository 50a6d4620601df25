#include "sys/linux/processors.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "sys/linux/proc_text.h"

namespace sys {
namespace {

// Whole processors for `quota` microseconds of run time per `period`; 0 for none.
int Processors(std::optional<std::uint64_t> quota, std::optional<std::uint64_t> period) {
  if (!quota || !period || *quota == 0 || *period == 0) return 0;
  const std::uint64_t n = *quota / *period + (*quota % *period != 0);
  return static_cast<int>(std::min<std::uint64_t>(n, INT_MAX));
}

// A v2 cpu.max: "QUOTA PERIOD", or "max PERIOD" for none.
int ProcessorsV2(const std::optional<std::string>& text) {
  if (!text) return 0;
  const std::string_view s = *text;
  const std::size_t space = s.find(' ');
  if (space == std::string_view::npos) return 0;
  return Processors(ParseNumber(s.substr(0, space)), ParseNumber(s.substr(space + 1)));
}

// A v1 pair; the quota reads -1 for none, which is no number here.
int ProcessorsV1(const std::optional<std::string>& quota,
                 const std::optional<std::string>& period) {
  if (!quota || !period) return 0;
  return Processors(ParseNumber(*quota), ParseNumber(*period));
}

// The tightest quota over the cpu cgroups `chains`, their files read through `read`.
int QuotaIn(const std::vector<CgroupChain>& chains, const FileReader& read) {
  int quota = 0;
  for (const CgroupChain& chain : chains) {
    ForEachDir(chain, [&](const std::string& dir) {
      const int n =
          chain.version == CgroupVersion::kV2
              ? ProcessorsV2(read(dir + "/cpu.max"))
              : ProcessorsV1(read(dir + "/cpu.cfs_quota_us"), read(dir + "/cpu.cfs_period_us"));
      if (n > 0 && (quota == 0 || n < quota)) quota = n;
    });
  }
  return quota;
}

}  // namespace

int LogicalProcessors() {
  // The kernel's mask may be larger than a default cpu_set_t; grow until it fits.
  for (std::size_t n = CPU_SETSIZE; n <= (std::size_t{1} << 20); n *= 2) {
    cpu_set_t* set = CPU_ALLOC(n);
    if (set == nullptr) break;
    const std::size_t size = CPU_ALLOC_SIZE(n);
    const int rc = sched_getaffinity(0, size, set);
    const int count = rc == 0 ? CPU_COUNT_S(size, set) : 0;
    const int err = errno;
    CPU_FREE(set);
    if (rc == 0 && count > 0) return count;
    if (rc != 0 && err != EINVAL) break;
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

int CpuQuotaWith(const FileReader& read) { return QuotaIn(CgroupChainsWith(read, "cpu"), read); }

int CpuQuota() { return QuotaIn(OwnCgroupChains("cpu"), ReadSmallFile); }

}  // namespace sys
