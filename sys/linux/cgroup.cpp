#include "sys/linux/cgroup.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

namespace sys {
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

// A cgroup path as this process's cgroup namespace shows it: `ups` levels above the
// namespace's root, then down through `down`.
struct NsPath {
  std::size_t ups = 0;
  std::vector<std::string_view> down;
};

std::optional<NsPath> ParseNsPath(std::string_view path) {
  if (!path.starts_with('/')) return std::nullopt;
  NsPath p;
  for (const std::string_view part : Split(path.substr(1), '/')) {
    if (part.empty()) continue;  // the root itself
    if (part == "." || (part == ".." && !p.down.empty())) return std::nullopt;
    if (part == "..") {
      ++p.ups;
    } else {
      p.down.push_back(part);
    }
  }
  return p;
}

template <typename Parts>
std::string Join(const std::string& point, const Parts& parts, std::size_t n) {
  std::string dir = point;
  for (std::size_t i = 0; i < n; ++i) {
    if (!dir.ends_with('/')) dir += '/';
    dir += parts[i];
  }
  return dir;
}

// What a search found: the paths under the mount point of the directories that hold
// the own cgroup's path, with this process as a member or not (or not known).
struct Found {
  std::vector<std::vector<std::string>> members, others;
  std::size_t visits = 0;
};

// Looks at the directories `depth` levels below `point` + `parts`, each with `down`
// appended, depth first.
void Search(const CgroupTree& tree, const std::string& point, std::vector<std::string>& parts,
            std::size_t depth, const std::vector<std::string_view>& down, Found& found) {
  if (found.visits >= kMaxCgroupSearch) return;
  ++found.visits;
  if (depth == 0) {
    std::vector<std::string> whole = parts;
    whole.insert(whole.end(), down.begin(), down.end());
    switch (tree.membership(Join(point, whole, whole.size()))) {
      case Membership::kIn: found.members.push_back(std::move(whole)); break;
      case Membership::kOut:
      case Membership::kUnknown: found.others.push_back(std::move(whole)); break;
      case Membership::kNoCgroup: break;
    }
    return;
  }
  for (std::string& name :
       tree.subdirs(Join(point, parts, parts.size()), kMaxCgroupSearch - found.visits)) {
    parts.push_back(std::move(name));
    Search(tree, point, parts, depth - 1, down, found);
    parts.pop_back();
    if (found.visits >= kMaxCgroupSearch) return;
  }
}

// The chains of the own cgroup `own` under `point`, whose root lies `depth` levels above
// the namespace's root while `own` climbs fewer: see CgroupChains.
std::vector<CgroupChain> SearchedChains(CgroupVersion version, const std::string& point,
                                        std::size_t depth, const NsPath& own,
                                        const CgroupTree& tree) {
  Found found;
  if (tree.subdirs && tree.membership) {
    std::vector<std::string> parts;
    Search(tree, point, parts, depth, own.down, found);
  }
  const std::vector<std::vector<std::string>>& maybe =
      found.members.empty() ? found.others : found.members;
  std::vector<CgroupChain> chains;
  chains.reserve(maybe.size());
  for (std::size_t k = 0; k < maybe.size(); ++k) {
    const std::vector<std::string>& parts = maybe[k];
    std::size_t top = point.size();
    if (k > 0) {
      // The search went depth first, so of the chains before, the last shares the most
      // of this one's ancestors; this one stops below them.
      const std::vector<std::string>& last = maybe[k - 1];
      std::size_t shared = 0;
      while (shared < parts.size() && shared < last.size() && parts[shared] == last[shared]) {
        ++shared;
      }
      top = Join(point, parts, std::min(shared + 1, parts.size())).size();
    }
    chains.push_back(CgroupChain{version, Join(point, parts, parts.size()), top});
  }
  if (chains.empty()) chains.push_back(CgroupChain{version, point, point.size()});
  return chains;
}

// This process's cgroups in the v1 hierarchy carrying `controller` and in the v2
// hierarchy, from the text of /proc/self/cgroup; none where it has no line.
void OwnCgroups(std::string_view proc_cgroup, std::string_view controller,
                std::optional<NsPath>& v1, std::optional<NsPath>& v2) {
  for (const std::string_view line : Split(proc_cgroup, '\n')) {
    const std::size_t a = line.find(':');
    const std::size_t b = a == std::string_view::npos ? a : line.find(':', a + 1);
    if (b == std::string_view::npos) continue;
    const std::string_view id = line.substr(0, a), list = line.substr(a + 1, b - a - 1);
    const std::string_view path = line.substr(b + 1);
    if (id == "0" && list.empty()) {
      v2 = ParseNsPath(path);
    } else if (HasToken(list, controller)) {
      v1 = ParseNsPath(path);
    }
  }
}

struct Hierarchy {
  CgroupVersion version;
  std::optional<NsPath> own;          // this process's cgroup in it
  bool done;                          // a mount that shows the own cgroup was found
  std::optional<std::string> search;  // else the first mount point whose root lies above
  std::size_t depth;                  // the own cgroup, and how far above
};

}  // namespace

std::vector<CgroupChain> CgroupChains(std::string_view proc_cgroup, std::string_view mountinfo,
                                      std::string_view controller, const CgroupTree& tree) {
  Hierarchy v1{CgroupVersion::kV1, std::nullopt, false, std::nullopt, 0};
  Hierarchy v2{CgroupVersion::kV2, std::nullopt, false, std::nullopt, 0};
  OwnCgroups(proc_cgroup, controller, v1.own, v2.own);
  // A controller that a v1 hierarchy carries is not in the v2 one, which then has none
  // of its files.
  if (v1.own) v2.own.reset();
  std::vector<CgroupChain> chains;
  for (const std::string_view line : Split(mountinfo, '\n')) {
    const std::optional<Mount> m = ParseMountLine(line);
    if (!m) continue;
    Hierarchy& h = m->version == CgroupVersion::kV1 ? v1 : v2;
    // A hierarchy mounted twice (bind mounts) counts once.
    if (h.done || !h.own) continue;
    if (m->version == CgroupVersion::kV1 && !HasToken(m->options, controller)) continue;
    const std::optional<NsPath> root = ParseNsPath(m->root);
    if (!root) continue;
    // Both paths are relative to the namespace's root, so where they climb alike the
    // mount holds the own cgroup exactly when its path starts with the root's.
    if (root->ups == h.own->ups) {
      const std::vector<std::string_view>& down = h.own->down;
      if (down.size() < root->down.size() ||
          !std::equal(root->down.begin(), root->down.end(), down.begin())) {
        continue;
      }
      const std::vector<std::string_view> rest(
          down.begin() + static_cast<std::ptrdiff_t>(root->down.size()), down.end());
      chains.push_back(CgroupChain{m->version, Join(m->point, rest, rest.size()), m->point.size()});
      h.done = true;
    } else if (root->ups > h.own->ups && root->down.empty() && !h.search) {
      // The root is an ancestor of the own cgroup; a root that climbs and then descends
      // is on another branch, and one that climbs less cannot hold a cgroup that climbs more.
      h.search = m->point;
      h.depth = root->ups - h.own->ups;
    }
  }
  for (const Hierarchy* h : {&v1, &v2}) {
    if (h->done || !h->search) continue;
    for (CgroupChain& c : SearchedChains(h->version, *h->search, h->depth, *h->own, tree)) {
      chains.push_back(std::move(c));
    }
  }
  return chains;
}

void ForEachDir(const CgroupChain& chain, const std::function<void(const std::string&)>& each) {
  std::string dir = chain.dir;
  for (;;) {
    if (dir.size() < PATH_MAX) each(dir);
    const std::size_t slash = dir.rfind('/');
    if (dir.size() <= chain.top || slash == std::string::npos) return;
    dir.resize(slash == 0 ? 1 : slash);
  }
}

namespace {

// Appends `line` and a newline to `kept` where it is a cgroup mount; false, keeping
// nothing more, once that would pass kMaxCgroupMounts bytes.
bool KeepCgroupMount(std::string& kept, std::string_view line) {
  if (!ParseMountLine(line)) return true;
  if (kept.size() + line.size() + 1 > kMaxCgroupMounts) return false;
  kept.append(line);
  kept.push_back('\n');
  return true;
}

// The mount at a path, as statx and statmount (Linux 6.8) tell it: a few system calls,
// where the mount table takes a run longer to read than anything else it does before
// its file. Numbers and layouts are the kernel's; statmount's is the same on every
// architecture.
constexpr unsigned kStatxMntIdUnique = 0x4000;
constexpr long kStatmount = 457;
constexpr std::uint64_t kStatmountSbBasic = 0x1, kStatmountMntRoot = 0x8, kStatmountMntPoint = 0x10;
constexpr std::uint64_t kCgroupMagic = 0x27e0eb, kCgroup2Magic = 0x63677270;

struct MountIdRequest {
  std::uint32_t size = sizeof(MountIdRequest);
  std::uint32_t spare = 0;
  std::uint64_t mnt_id = 0;
  std::uint64_t param = 0;  // what to tell
};
static_assert(sizeof(MountIdRequest) == 24);

// The fixed part of statmount's answer; the strings it names by offset follow it.
struct MountStatus {
  std::uint32_t size, mnt_opts;
  std::uint64_t mask;
  std::uint32_t sb_dev_major, sb_dev_minor;
  std::uint64_t sb_magic;
  std::uint32_t sb_flags, fs_type;
  std::uint64_t mnt_id, mnt_parent_id;
  std::uint32_t mnt_id_old, mnt_parent_id_old;
  std::uint64_t mnt_attr, mnt_propagation, mnt_peer_group, mnt_master, propagate_from;
  std::uint32_t mnt_root, mnt_point;
  std::uint64_t spare[50];
};
static_assert(sizeof(MountStatus) == 512 && offsetof(MountStatus, mnt_root) == 104);

// The string at `offset` after the fixed part of `answer`, whose first `size` bytes
// the kernel wrote; none where it does not end within them.
std::optional<std::string_view> AnswerString(const char* answer, std::size_t size,
                                             std::uint32_t offset) {
  const std::size_t at = sizeof(MountStatus) + offset;
  if (at >= size) return std::nullopt;
  const void* end = std::memchr(answer + at, '\0', size - at);
  if (end == nullptr) return std::nullopt;
  return std::string_view(answer + at,
                          static_cast<std::size_t>(static_cast<const char*>(end) - (answer + at)));
}

// Whether a seccomp filter applies to this process: one may kill it for a system call
// it does not know, such as statmount, where the mount table is only read.
bool Filtered() { return prctl(PR_GET_SECCOMP, 0, 0, 0, 0) != 0; }

// Where the cgroup file system of `magic` that holds `file` is mounted, where it is
// mounted whole, its root the root of this process's cgroup namespace. None where
// `file` is missing, the mount is another, or that cannot be told (no statmount before
// Linux 6.8, or one a sandbox refuses).
std::optional<std::string> WholeCgroupMountOf(const std::string& file, std::uint64_t magic) {
  struct statx sx {};
  if (statx(AT_FDCWD, file.c_str(), 0, kStatxMntIdUnique, &sx) != 0 ||
      (sx.stx_mask & kStatxMntIdUnique) == 0) {
    return std::nullopt;
  }
  const MountIdRequest req{.mnt_id = sx.stx_mnt_id,
                           .param = kStatmountSbBasic | kStatmountMntRoot | kStatmountMntPoint};
  // Room for the usual mount points; a longer one is refused with EOVERFLOW.
  alignas(MountStatus) char answer[sizeof(MountStatus) + 256] = {};
  if (syscall(kStatmount, &req, answer, sizeof answer, 0) != 0) return std::nullopt;
  MountStatus st{};
  std::memcpy(&st, answer, sizeof st);
  if ((st.mask & req.param) != req.param || st.sb_magic != magic) return std::nullopt;
  const std::size_t size = std::min<std::size_t>(st.size, sizeof answer);
  const std::optional<std::string_view> root = AnswerString(answer, size, st.mnt_root);
  const std::optional<std::string_view> point = AnswerString(answer, size, st.mnt_point);
  if (root != "/" || !point || !point->starts_with('/')) return std::nullopt;
  return std::string(*point);
}

// The chain of the hierarchy that carries `controller` for this process, where it is
// mounted whole and a file of it is at its usual place (v1's at /sys/fs/cgroup/CONTROLLER,
// v2's at /sys/fs/cgroup or, beside v1, /sys/fs/cgroup/unified): the own cgroup's path
// under that mount point. A mount of the whole hierarchy gives the longest chain any of
// its mounts can, so this is the mount table's chain, or longer where its first mount
// shows less. None otherwise (an own cgroup above the namespace's root among them), and
// none under a seccomp filter.
std::vector<CgroupChain> ChainsAtUsualMounts(std::string_view proc_cgroup,
                                             std::string_view controller) {
  std::optional<NsPath> v1, v2;
  OwnCgroups(proc_cgroup, controller, v1, v2);
  // Only the hierarchy carrying the controller has its files.
  const std::optional<NsPath>& own = v1 ? v1 : v2;
  if (!own || own->ups != 0 || Filtered()) return {};
  std::optional<std::string> point;
  if (v1) {
    const std::string name(controller);
    point = WholeCgroupMountOf("/sys/fs/cgroup/" + name + "/" + name + ".stat", kCgroupMagic);
  } else {
    point = WholeCgroupMountOf("/sys/fs/cgroup/cgroup.controllers", kCgroup2Magic);
    if (!point) {
      point = WholeCgroupMountOf("/sys/fs/cgroup/unified/cgroup.controllers", kCgroup2Magic);
    }
  }
  if (!point) return {};
  return {CgroupChain{v1 ? CgroupVersion::kV1 : CgroupVersion::kV2,
                      Join(*point, own->down, own->down.size()), point->size()}};
}

}  // namespace

std::vector<CgroupChain> CgroupChainsWith(const FileReader& read, std::string_view controller,
                                          const CgroupTree& tree) {
  const std::optional<std::string> cgroup = read("/proc/self/cgroup");
  const std::optional<std::string> mountinfo = cgroup ? read("/proc/self/mountinfo") : cgroup;
  if (!mountinfo) return {};
  std::string mounts;
  for (const std::string_view line : Split(*mountinfo, '\n')) {
    if (!KeepCgroupMount(mounts, line)) break;
  }
  return CgroupChains(*cgroup, mounts, controller, tree);
}

std::optional<std::string> ReadCgroupMounts(const std::string& path) {
  std::string kept;
  const bool read =
      ForEachLine(path, [&kept](std::string_view line) { return KeepCgroupMount(kept, line); });
  if (!read) return std::nullopt;
  return kept;
}

CgroupTree OwnCgroupTree() {
  CgroupTree tree;
  tree.subdirs = [](const std::string& dir, std::size_t max) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return names;
    while (names.size() < max) {
      const dirent* e = readdir(d);
      if (e == nullptr) break;
      const std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      bool is_dir = e->d_type == DT_DIR;
      if (e->d_type == DT_UNKNOWN) {
        struct stat st {};
        is_dir = fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
      }
      if (is_dir) names.emplace_back(name);
    }
    closedir(d);
    return names;
  };
  tree.membership = [pid = std::to_string(getpid())](const std::string& dir) {
    const std::string procs = dir + "/cgroup.procs";
    if (access(procs.c_str(), F_OK) != 0) {
      return errno == ENOENT || errno == ENOTDIR ? Membership::kNoCgroup : Membership::kUnknown;
    }
    bool in = false;
    const bool read = ForEachLine(procs, [&](std::string_view line) {
      in = line == pid;
      return !in;
    });
    if (!read) return Membership::kUnknown;
    return in ? Membership::kIn : Membership::kOut;
  };
  return tree;
}

std::vector<CgroupChain> OwnCgroupChains(std::string_view controller) {
  static const std::optional<std::string> cgroup = ReadSmallFile("/proc/self/cgroup");
  const auto chains = [&] {
    if (cgroup) {
      std::vector<CgroupChain> usual = ChainsAtUsualMounts(*cgroup, controller);
      if (!usual.empty()) return usual;
    }
    // A mount table of any size is read, a line at a time, for its cgroup lines alone.
    static const std::optional<std::string> mounts = ReadCgroupMounts("/proc/self/mountinfo");
    const FileReader read = [](const std::string& path) {
      return path == "/proc/self/cgroup" ? cgroup : mounts;
    };
    return CgroupChainsWith(read, controller, OwnCgroupTree());
  };
  if (controller == "memory") {
    static const std::vector<CgroupChain> memory = chains();
    return memory;
  }
  if (controller == "cpu") {
    static const std::vector<CgroupChain> cpu = chains();
    return cpu;
  }
  return chains();
}

}  // namespace sys
