// Where this process's control groups are: the directories of its own cgroup and of
// each ancestor, per mounted hierarchy. Thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/proc_text.h"

namespace app {

enum class CgroupVersion { kV1, kV2 };

// One mounted hierarchy that applies to this process: its own cgroup's directory
// first, then each ancestor's, up to and including the mount point.
struct CgroupChain {
  CgroupVersion version;
  std::vector<std::string> dirs;
};

// From the texts of /proc/self/cgroup and /proc/self/mountinfo: the v1 hierarchies
// that carry `controller` (e.g. "memory", "cpu") and the v2 hierarchy. A hierarchy that
// is not mounted, or whose mount does not show this process's cgroup, is left out.
std::vector<CgroupChain> CgroupChains(std::string_view proc_cgroup, std::string_view mountinfo,
                                      std::string_view controller);

// Reads /proc/self/cgroup and /proc/self/mountinfo through `read`; none when they
// cannot be read.
std::vector<CgroupChain> CgroupChainsWith(const FileReader& read, std::string_view controller);

// The most bytes of cgroup mount lines ReadCgroupMounts keeps.
inline constexpr std::size_t kMaxCgroupMounts = std::size_t{1} << 20;

// The cgroup and cgroup2 lines of the mountinfo file at `path`, each with its newline,
// read a line at a time so that a mount table of any size can be read; lines past
// kMaxCgroupMounts bytes of them are left out. None when the file cannot be read.
std::optional<std::string> ReadCgroupMounts(const std::string& path);

// CgroupChainsWith on this process's own files, which are read once per process and
// kept (of mountinfo, what ReadCgroupMounts keeps): its cgroups and their mounts do not change while it runs, and the memory
// check before every growth of the buffer and the CPU quota need the same reading.
std::vector<CgroupChain> OwnCgroupChains(std::string_view controller);

}  // namespace app
