// Where this process's control groups are and how their small files read: the
// directories of its own cgroup and of each ancestor, per mounted hierarchy. Thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app {

// Returns the whole text of a file, or nothing when it cannot be read. The real one
// reads the file system; tests pass one that reads a table.
using FileReader = std::function<std::optional<std::string>(const std::string& path)>;

// Reads a small file whole (cgroup and /proc files report no useful size).
std::optional<std::string> ReadSmallFile(const std::string& path);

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

// CgroupChainsWith on this process's own files, which are read once per process and
// kept: its cgroups and their mounts do not change while it runs, and the memory
// check before every growth of the buffer and the CPU quota need the same reading.
std::vector<CgroupChain> OwnCgroupChains(std::string_view controller);

// Parses a file holding one unsigned decimal number and an optional newline.
std::optional<std::uint64_t> ParseNumber(std::string_view text);

// Returns the rest of the first line of `text` that starts with `key` and then `sep`,
// or none; "MemAvailable" and ':' in /proc/meminfo, say.
std::optional<std::string_view> LineValue(std::string_view text, std::string_view key, char sep);

// Returns the number after `key` and a space on a line of a "key value" file such as
// memory.stat or cpu.stat; none when the key is missing or its value is not a number.
std::optional<std::uint64_t> KeyedValue(std::string_view text, std::string_view key);

}  // namespace app
