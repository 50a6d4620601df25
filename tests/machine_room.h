// A rough reading, independent of the tool's own, of how much memory a child of this
// process could take: the machine's MemAvailable and SwapFree, and the room under the
// memory limits of this process's cgroups (v2 and v1) as the cgroup file system shows
// them here. A test that reads a file too large for some machines uses it to tell a
// refusal the machine explains from one it does not.
#pragma once

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace testing_support {

namespace room_detail {

inline std::string Text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The first number of `path`; UINT64_MAX when it holds none ("max" among them).
inline std::uint64_t Number(const std::string& path) {
  const std::string t = Text(path);
  if (t.empty() || t[0] < '0' || t[0] > '9') return UINT64_MAX;
  return std::stoull(t);
}

// The kB figure of `field` in /proc/meminfo, in bytes; 0 when it is missing.
inline std::uint64_t MeminfoBytes(const std::string& meminfo, const std::string& field) {
  std::string key = "\n";  // built in steps: g++ 12 warns wrongly about "\n" + field
  key += field;
  key += ':';
  const std::size_t at = meminfo.find(key);
  if (at == std::string::npos) return 0;
  return std::stoull(meminfo.substr(at + field.size() + 2)) * 1024;
}

// The least room under the limits of `dir` and each directory above it up to `top`.
inline std::uint64_t ChainRoom(std::string dir, const std::string& top, const char* limit,
                               const char* usage) {
  std::uint64_t least = UINT64_MAX;
  while (dir.size() >= top.size()) {
    const std::uint64_t max = Number(dir + "/" + limit);
    if (max != UINT64_MAX) {
      const std::uint64_t used = Number(dir + "/" + usage);
      least = std::min(least, used != UINT64_MAX && used < max ? max - used : 0);
    }
    if (dir == top) break;
    dir = dir.substr(0, dir.rfind('/'));
  }
  return least;
}

}  // namespace room_detail

inline std::uint64_t MachineRoom() {
  using namespace room_detail;
  std::string meminfo = "\n";
  meminfo += Text("/proc/meminfo");
  std::uint64_t room = MeminfoBytes(meminfo, "MemAvailable") + MeminfoBytes(meminfo, "SwapFree");
  std::istringstream lines(Text("/proc/self/cgroup"));
  for (std::string line; std::getline(lines, line);) {
    const std::size_t a = line.find(':');
    const std::size_t b = line.find(':', a + 1);
    if (a == std::string::npos || b == std::string::npos) continue;
    const std::string controllers = line.substr(a + 1, b - a - 1);
    std::string path = line.substr(b + 1);
    if (path == "/") path.clear();
    if (line.compare(0, 2, "0:") == 0) {
      room = std::min(room, ChainRoom("/sys/fs/cgroup" + path, "/sys/fs/cgroup", "memory.max",
                                      "memory.current"));
    } else if (controllers.find("memory") != std::string::npos) {
      room = std::min(room, ChainRoom("/sys/fs/cgroup/memory" + path, "/sys/fs/cgroup/memory",
                                      "memory.limit_in_bytes", "memory.usage_in_bytes"));
    }
  }
  return room;
}

}  // namespace testing_support
