#include "app/cgroup.h"

namespace app {
namespace {

std::vector<std::string_view> Split(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    const std::size_t at = text.find(sep);
    out.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return out;
    text.remove_prefix(at + 1);
  }
}

bool HasToken(std::string_view list, std::string_view token) {
  for (const std::string_view t : Split(list, ',')) {
    if (t == token) return true;
  }
  return false;
}

// mountinfo writes space, tab, newline and backslash in paths as \ooo octal escapes.
std::string Unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' && s[i + 2] >= '0' &&
        s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
      out.push_back(
          static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

struct Mount {
  std::string root;   // the cgroup shown at the mount point
  std::string point;  // where it is mounted
  CgroupVersion version;
  std::string_view options;  // super options: the v1 controllers
};

std::optional<Mount> ParseMountLine(std::string_view line) {
  const std::vector<std::string_view> f = Split(line, ' ');
  std::size_t dash = 6;  // optional fields come between the sixth field and "-"
  while (dash < f.size() && f[dash] != "-") ++dash;
  if (dash + 3 >= f.size()) return std::nullopt;
  const std::string_view type = f[dash + 1];
  CgroupVersion version;
  if (type == "cgroup") {
    version = CgroupVersion::kV1;
  } else if (type == "cgroup2") {
    version = CgroupVersion::kV2;
  } else {
    return std::nullopt;
  }
  return Mount{Unescape(f[3]), Unescape(f[4]), version, f[dash + 3]};
}

// The filesystem type of a mountinfo line: the field after " - ", which cannot occur
// earlier since paths escape their spaces.
std::string_view MountType(std::string_view line) {
  const std::size_t dash = line.find(" - ");
  if (dash == std::string_view::npos) return {};
  const std::string_view rest = line.substr(dash + 3);
  return rest.substr(0, rest.find(' '));
}

// The directory under `m` of cgroup `path`, when the mount shows it.
std::optional<std::string> DirUnder(const Mount& m, std::string_view path) {
  if (path.empty() || path[0] != '/') return std::nullopt;
  std::string_view rest;
  if (m.root == "/") {
    rest = path;
  } else if (path == m.root) {
    rest = "";
  } else if (path.starts_with(m.root) && path[m.root.size()] == '/') {
    rest = path.substr(m.root.size());
  } else {
    return std::nullopt;  // another cgroup namespace's view, e.g. "/../.."
  }
  if (rest == "/") rest = "";
  for (const std::string_view part : Split(rest, '/')) {
    if (part == "..") return std::nullopt;
  }
  return m.point + std::string(rest);
}

// The own directory, then each parent, up to the mount point.
std::vector<std::string> Chain(std::string dir, const std::string& point) {
  std::vector<std::string> dirs;
  for (;;) {
    dirs.push_back(dir);
    if (dir.size() <= point.size()) return dirs;
    dir.resize(dir.rfind('/'));
    if (dir.size() < point.size()) return dirs;
  }
}

}  // namespace

std::vector<CgroupChain> CgroupChains(std::string_view proc_cgroup, std::string_view mountinfo,
                                      std::string_view controller) {
  // The cgroup path of the v2 hierarchy and of the v1 one carrying `controller`.
  std::optional<std::string_view> v1_path, v2_path;
  for (const std::string_view line : Split(proc_cgroup, '\n')) {
    const std::size_t a = line.find(':');
    const std::size_t b = a == std::string_view::npos ? a : line.find(':', a + 1);
    if (b == std::string_view::npos) continue;
    const std::string_view id = line.substr(0, a), list = line.substr(a + 1, b - a - 1);
    const std::string_view path = line.substr(b + 1);
    if (id == "0" && list.empty()) {
      v2_path = path;
    } else if (HasToken(list, controller)) {
      v1_path = path;
    }
  }
  std::vector<CgroupChain> chains;
  bool have_v1 = false, have_v2 = false;
  for (const std::string_view line : Split(mountinfo, '\n')) {
    const std::optional<Mount> m = ParseMountLine(line);
    if (!m) continue;
    // A hierarchy mounted twice (bind mounts) counts once.
    bool& have = m->version == CgroupVersion::kV1 ? have_v1 : have_v2;
    const std::optional<std::string_view> path =
        m->version == CgroupVersion::kV1 ? v1_path : v2_path;
    if (have || !path) continue;
    if (m->version == CgroupVersion::kV1 && !HasToken(m->options, controller)) continue;
    const std::optional<std::string> dir = DirUnder(*m, *path);
    if (!dir) continue;
    have = true;
    chains.push_back(CgroupChain{m->version, Chain(*dir, m->point)});
  }
  return chains;
}

std::vector<CgroupChain> CgroupChainsWith(const FileReader& read, std::string_view controller) {
  const std::optional<std::string> cgroup = read("/proc/self/cgroup");
  if (!cgroup) return {};
  const std::optional<std::string> mountinfo = read("/proc/self/mountinfo");
  if (!mountinfo) return {};
  return CgroupChains(*cgroup, *mountinfo, controller);
}

std::optional<std::string> ReadCgroupMounts(const std::string& path) {
  std::string kept;
  const bool read = ForEachLine(path, [&kept](std::string_view line) {
    const std::string_view type = MountType(line);
    if (type != "cgroup" && type != "cgroup2") return true;
    if (kept.size() + line.size() + 1 > kMaxCgroupMounts) return false;
    kept.append(line);
    kept.push_back('\n');
    return true;
  });
  if (!read) return std::nullopt;
  return kept;
}

std::vector<CgroupChain> OwnCgroupChains(std::string_view controller) {
  struct Texts {
    std::optional<std::string> cgroup, mounts;
  };
  static const Texts texts{ReadSmallFile("/proc/self/cgroup"),
                           ReadCgroupMounts("/proc/self/mountinfo")};
  if (!texts.cgroup || !texts.mounts) return {};
  return CgroupChains(*texts.cgroup, *texts.mounts, controller);
}

}  // namespace app
