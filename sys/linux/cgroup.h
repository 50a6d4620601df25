// Where this process's control groups are: the directories of its own cgroup and of
// each ancestor, per mounted hierarchy, also from inside a cgroup namespace whose
// mounts show cgroups above its root. Thread-safe.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sys/linux/proc_text.h"

namespace sys {

enum class CgroupVersion { kV1, kV2 };

// One mounted hierarchy that applies to this process: its own cgroup's directory,
// and each ancestor's up to and including the mount point, each a prefix of it. Where
// the own cgroup cannot be told apart from others (see CgroupChains), a hierarchy has
// one chain per cgroup it may be; a later one stops below the first directory an
// earlier one holds.
struct CgroupChain {
  CgroupVersion version;
  std::string dir;      // the own cgroup's directory
  std::size_t top = 0;  // the length of the chain's highest directory
};

// Calls `each` with the chain's directories, from its own cgroup's up; one of PATH_MAX
// bytes or more, which no call could open, is passed over. Takes time in proportion
// to the length of `chain.dir`, however deep it is.
void ForEachDir(const CgroupChain& chain, const std::function<void(const std::string&)>& each);

// Whether a cgroup directory has this process as a member.
enum class Membership {
  kNoCgroup,  // there is no such directory
  kIn,
  kOut,
  kUnknown,  // its member list cannot be read
};

// What the search for this process's own cgroup under a mount asks of the file system;
// tests fake it. Empty functions search nothing.
struct CgroupTree {
  // Up to `max` names of the subdirectories of `dir`; none when it cannot be listed.
  std::function<std::vector<std::string>(const std::string& dir, std::size_t max)> subdirs;
  std::function<Membership(const std::string& dir)> membership;
};

// The real file system, with membership from cgroup.procs and this process's id.
CgroupTree OwnCgroupTree();

// The most directories a search lists or asks membership of, per hierarchy.
inline constexpr std::size_t kMaxCgroupSearch = 4096;

// From the texts of /proc/self/cgroup and /proc/self/mountinfo: the v1 hierarchies
// that carry `controller` (e.g. "memory", "cpu") and the v2 hierarchy. A hierarchy that
// is not mounted, or whose mounts do not hold this process's cgroup, is left out.
//
// In a cgroup namespace the paths are relative to the namespace's root, and a mount
// made outside it shows its root as "/.." repeated once per level above. The own
// cgroup then lies that many levels (less those its path climbs) below the mount
// point, under names that are not shown: it is searched for in `tree` among the
// directories at that depth that hold the rest of its path, as the one that has this
// process as a member, looking at no more than kMaxCgroupSearch directories. So that a
// limit is never lost to a search that fails, and the tightest applies: when several
// have it (a move during the search), each counts; when none does (a search cut short,
// member lists that cannot be read), every directory found holding the path counts;
// when none was found, the mount point, which is an ancestor for certain.
std::vector<CgroupChain> CgroupChains(std::string_view proc_cgroup, std::string_view mountinfo,
                                      std::string_view controller, const CgroupTree& tree = {});

// Reads /proc/self/cgroup and /proc/self/mountinfo through `read`, the latter's cgroup
// lines alone as ReadCgroupMounts keeps them; none when they cannot be read.
std::vector<CgroupChain> CgroupChainsWith(const FileReader& read, std::string_view controller,
                                          const CgroupTree& tree = {});

// The most bytes of cgroup mount lines ReadCgroupMounts keeps.
inline constexpr std::size_t kMaxCgroupMounts = std::size_t{1} << 20;

// The cgroup and cgroup2 lines of the mountinfo file at `path`, each with its newline,
// read a line at a time so that a mount table of any size can be read; once they would
// pass kMaxCgroupMounts bytes, the rest are left out. None when the file cannot be read.
std::optional<std::string> ReadCgroupMounts(const std::string& path);

// CgroupChainsWith on this process's own files and OwnCgroupTree, worked out once per
// process for "memory" and "cpu" and kept: its cgroups and their mounts do not change
// while it runs, and the memory check before every growth of the buffer and the CPU
// quota need the same reading.
std::vector<CgroupChain> OwnCgroupChains(std::string_view controller);

}  // namespace sys
