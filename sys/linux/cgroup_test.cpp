/*
 * Checks how a process's own cgroup directories are worked out from the texts of /proc/self/cgroup
 * and /proc/self/mountinfo, and how the mount table is read and bounded. Table-driven tests hand
 * written texts to CgroupChains, flatten the resulting chains through ForEachDir into lists of
 * directories, and compare these with the lists in each case. Where a mount's root lies above the
 * namespace's root, an in-memory directory tree answers the search, which keeps its results and
 * their order fixed. Other tests use temporary files, and the last two read the running process's
 * own /proc files, so their input depends on the host.
 */
#include "sys/linux/cgroup.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/temp_dir.h"

namespace sys {
namespace {

using testing_support::TempDir;

// A chain as the directories it visits.
struct Dirs {
  CgroupVersion version;
  // The own cgroup's directory first, then its ancestors up to the chain's top; comparisons depend
  // on this order.
  std::vector<std::string> dirs;
};

// Flattens `dir` and `top` into what a caller of ForEachDir sees, so a wrong `top` shows up as a
// missing or surplus directory.
std::vector<std::string> Visited(const CgroupChain& chain) {
  std::vector<std::string> dirs;
  ForEachDir(chain, [&dirs](const std::string& dir) { dirs.push_back(dir); });
  return dirs;
}

std::vector<Dirs> Visited(const std::vector<CgroupChain>& chains) {
  std::vector<Dirs> all;
  all.reserve(chains.size());
  for (const CgroupChain& c : chains) all.push_back(Dirs{c.version, Visited(c)});
  return all;
}

// Compares versions and visited directories, in order. `name` is printed on failure, since the
// cases of one table share these lines.
void ExpectChains(const std::vector<CgroupChain>& chains, const std::vector<Dirs>& want,
                  const std::string& name) {
  const std::vector<Dirs> got = Visited(chains);
  // Guards the indexing of `want` below. ASSERT_EQ returns from this helper alone, so the caller's
  // loop still goes on to its next case.
  ASSERT_EQ(got.size(), want.size()) << name;
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].version, want[i].version) << name;
    EXPECT_EQ(got[i].dirs, want[i].dirs) << name;
  }
}

// Mount lines as the kernel writes them.
const char kV1Memory[] =
    "36 32 0:33 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n";
// The mount point's name has no part in the choice of hierarchy: "cpu" is looked for as a whole
// token in the last field, "rw,cpu,cpuacct". The "shared:12" is an optional field, which moves the
// "-" one place to the right.
const char kV1Cpu[] =
    "33 32 0:30 / /sys/fs/cgroup/cpu,cpuacct rw,relatime shared:12 - cgroup cgroup "
    "rw,cpu,cpuacct\n";
const char kV2Unified[] = "42 32 0:39 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";
const char kV2[] = "29 23 0:26 / /sys/fs/cgroup rw,nosuid shared:4 - cgroup2 cgroup2 rw\n";
// Not a cgroup type, so the parser must pass over it without ending the scan of the lines after
// it.
const char kRootFs[] = "23 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n";

// No tree is passed here, so nothing is searched: each chain follows from the two texts alone. For
// example, the own path /docker/abc/inner under a mount whose root is /docker/abc leaves "inner",
// giving /sys/fs/cgroup/memory/inner with a top of 21 bytes, the length of the mount point.
TEST(Cgroup, ChainsFollowTheOwnCgroupUpToTheMount) {
  struct Case {
    std::string name;
    std::string proc_cgroup;
    std::string mountinfo;
    std::string controller;
    std::vector<Dirs> want;
  };
  using V = CgroupVersion;
  // Paths are compared by whole components, so /docker/abcdef is not under /docker/abc. A line
  // such as "4:memory" without a second colon must not count as a v1 membership, or it would rule
  // out the v2 hierarchy. In the escape cases \040 is 4 * 8 = 32, a space, and one of them puts it
  // at the very end of the path to try the decoder's bound.
  const std::vector<Case> cases = {
      // v2 has none of a controller that a v1 hierarchy carries.
      {"hybrid v1 and v2, as on this kind of host",
       "9:name=systemd:/\n4:memory:/jobs/42\n1:cpu,cpuacct:/\n0::/\n",
       std::string(kRootFs) + kV1Cpu + kV1Memory + kV2Unified,
       "memory",
       {{V::kV1,
         {"/sys/fs/cgroup/memory/jobs/42", "/sys/fs/cgroup/memory/jobs",
          "/sys/fs/cgroup/memory"}}}},
      {"hybrid, the controller on v2",
       "9:name=systemd:/\n1:cpu,cpuacct:/\n0::/jobs/42\n",
       std::string(kRootFs) + kV1Cpu + kV2Unified,
       "memory",
       {{V::kV2,
         {"/sys/fs/cgroup/unified/jobs/42", "/sys/fs/cgroup/unified/jobs",
          "/sys/fs/cgroup/unified"}}}},
      {"a v1 controller mounted together with another",
       "4:memory:/jobs/42\n1:cpu,cpuacct:/batch\n0::/\n",
       std::string(kV1Memory) + kV1Cpu,
       "cpu",
       {{V::kV1, {"/sys/fs/cgroup/cpu,cpuacct/batch", "/sys/fs/cgroup/cpu,cpuacct"}}}},
      {"v2 only, nested",
       "0::/user.slice/app.scope\n",
       std::string(kRootFs) + kV2,
       "memory",
       {{V::kV2,
         {"/sys/fs/cgroup/user.slice/app.scope", "/sys/fs/cgroup/user.slice", "/sys/fs/cgroup"}}}},
      {"a cgroup namespace: the own cgroup is the mount's root",
       "0::/\n",
       kV2,
       "memory",
       {{V::kV2, {"/sys/fs/cgroup"}}}},
      {"a container's bind mount of its own subtree",
       "4:memory:/docker/abc/inner\n",
       "50 40 0:33 /docker/abc /sys/fs/cgroup/memory ro - cgroup cgroup rw,memory\n",
       "memory",
       {{V::kV1, {"/sys/fs/cgroup/memory/inner", "/sys/fs/cgroup/memory"}}}},
      {"the own cgroup is the bind mount's root",
       "4:memory:/docker/abc\n",
       "50 40 0:33 /docker/abc /sys/fs/cgroup/memory ro - cgroup cgroup rw,memory\n",
       "memory",
       {{V::kV1, {"/sys/fs/cgroup/memory"}}}},
      {"a mount point with an escaped space",
       "0::/a\n",
       "29 23 0:26 / /mnt/c\\040g rw - cgroup2 none rw\n",
       "memory",
       {{V::kV2, {"/mnt/c g/a", "/mnt/c g"}}}},
      {"a mount point that ends in an escape",
       "0::/a\n",
       "29 23 0:26 / /mnt/cg\\040 rw - cgroup2 none rw\n",
       "memory",
       {{V::kV2, {"/mnt/cg /a", "/mnt/cg "}}}},
      {"a hierarchy mounted twice counts once",
       "0::/a\n",
       std::string(kV2) + "77 23 0:26 / /mnt/again rw - cgroup2 cgroup2 rw\n",
       "memory",
       {{V::kV2, {"/sys/fs/cgroup/a", "/sys/fs/cgroup"}}}},
      {"the cgroup lies outside the mount (another namespace's view)",
       "4:memory:/other\n0::/../../x\n",
       std::string(kV2) +
           "50 40 0:33 /docker/abc /sys/fs/cgroup/memory ro - cgroup cgroup rw,memory\n",
       "memory",
       {}},
      {"a sibling whose name starts like the mount's root",
       "4:memory:/docker/abcdef\n",
       "50 40 0:33 /docker/abc /sys/fs/cgroup/memory ro - cgroup cgroup rw,memory\n",
       "memory",
       {}},
      {"nothing mounted", "4:memory:/jobs/42\n0::/\n", kRootFs, "memory", {}},
      {"mounted, but the process is in no cgroup of it", "1:cpu:/\n", kV1Memory, "memory", {}},
      {"malformed lines are skipped",
       "garbage\n4:memory\n0::/\n",
       std::string("1 2 3\n- cgroup2\n29 23 0:26 / /x - cgroup2\n") + kV2,
       "memory",
       {{V::kV2, {"/sys/fs/cgroup"}}}},
      {"empty files", "", "", "memory", {}},
  };
  for (const Case& c : cases) {
    ExpectChains(CgroupChains(c.proc_cgroup, c.mountinfo, c.controller), c.want, c.name);
  }
}

// A cgroup file system of the directories `leaves` and their ancestors, in which this
// process is a member of `members` and the member lists of `unreadable` cannot be read.
struct FakeTree {
  // Being sorted, the set yields siblings in name order, which fixes the order of the search and
  // so which chain comes first and which are cut short.
  std::set<std::string> dirs;
  std::set<std::string> members, unreadable;

  // Each leaf must start with "/": cutting at the last slash then ends at the empty string.
  // "/s/m/a" adds "/s/m/a", "/s/m" and "/s"; the root "/" itself is not added.
  FakeTree(const std::vector<std::string>& leaves, std::set<std::string> in,
           std::set<std::string> cannot_read = {})
      : members(std::move(in)), unreadable(std::move(cannot_read)) {
    for (std::string dir : leaves) {
      for (; !dir.empty(); dir.resize(dir.rfind('/'))) dirs.insert(dir);
    }
  }

  // Both functions hold a pointer to this object, so it must outlive the returned tree and stay
  // where it is.
  CgroupTree Tree() {
    return CgroupTree{[this](const std::string& dir, std::size_t max) {
                        std::vector<std::string> names;
                        for (const std::string& d : dirs) {
                          // Direct children only: the path must go on after `dir` and a slash,
                          // with no further slash. For "/s/m", "/s/m/a" gives "a" while "/s/m/a/b"
                          // is left out.
                          if (names.size() < max && d.starts_with(dir + "/") &&
                              d.find('/', dir.size() + 1) == std::string::npos) {
                            names.push_back(d.substr(dir.size() + 1));
                          }
                        }
                        return names;
                      },
                      [this](const std::string& dir) {
                        // Existence is asked first, so a path in `members` or `unreadable` that is
                        // not in `dirs` still counts as no cgroup. Unreadable comes before member,
                        // as a list that cannot be read cannot show membership.
                        if (dirs.count(dir) == 0) return Membership::kNoCgroup;
                        if (unreadable.count(dir) != 0) return Membership::kUnknown;
                        return members.count(dir) != 0 ? Membership::kIn : Membership::kOut;
                      }};
  }
};

// `root` becomes the fourth field, the cgroup shown at the mount point. "/../../.." says that the
// mount point lies three levels above the namespace's root.
std::string V1MemoryAt(const std::string& root) {
  return "36 32 0:33 " + root + " /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n";
}

// In a cgroup namespace made without mounting the cgroup file systems again, the mounts
// show their roots relative to the namespace's root.
TEST(Cgroup, InACgroupNamespaceTheOwnCgroupIsFoundUnderTheMount) {
  const std::string m = "/sys/fs/cgroup/memory";
  // Three levels below `m` lie a/b/c, a/b/d, a/x/y and e/f/g, and only a/b/d and e/f/g have an
  // "inner". Adding or removing a leaf changes the candidates in the cases that expect more than
  // one chain.
  const std::vector<std::string> leaves = {m + "/a/b/c", m + "/a/b/d/inner", m + "/a/x/y",
                                           m + "/e/f/g/inner"};
  struct Case {
    std::string name;
    std::string proc_cgroup;
    std::string mountinfo;
    FakeTree tree;
    std::vector<Dirs> want;
  };
  using V = CgroupVersion;
  // The depth searched is the root's climbs less the own path's: "/../y" under "/../../.." looks
  // two levels down, at a/b, a/x and e/f, and only a/x has a "y". With several chains, a later one
  // stops below what it shares with the one before: after a/b/c, the chain of a/x/y ends at a/x,
  // because the first already holds `a` and the mount point. A root such as "/../../a" descends
  // again, so it is matched by its path and is not searched.
  std::vector<Case> cases = {
      {"the namespace's root is the own cgroup, three levels below the mount's",
       "4:memory:/\n0::/\n",
       V1MemoryAt("/../../.."),
       {leaves, {m + "/a/b/c"}},
       {{V::kV1, {m + "/a/b/c", m + "/a/b", m + "/a", m}}}},
      {"moved into a child after the namespace was made",
       "4:memory:/inner\n",
       V1MemoryAt("/../../.."),
       {leaves, {m + "/a/b/d/inner"}},
       {{V::kV1, {m + "/a/b/d/inner", m + "/a/b/d", m + "/a/b", m + "/a", m}}}},
      {"moved from outside to a sibling of the namespace's root",
       "4:memory:/../y\n",
       V1MemoryAt("/../../.."),
       {leaves, {m + "/a/x/y"}},
       {{V::kV1, {m + "/a/x/y", m + "/a/x", m + "/a", m}}}},
      {"v2 alike",
       "0::/\n",
       "29 23 0:26 /../.. /sys/fs/cgroup rw,nosuid shared:4 - cgroup2 cgroup2 rw\n",
       {{"/sys/fs/cgroup/user.slice/app.scope", "/sys/fs/cgroup/system.slice/x.service"},
        {"/sys/fs/cgroup/user.slice/app.scope"}},
       {{V::kV2,
         {"/sys/fs/cgroup/user.slice/app.scope", "/sys/fs/cgroup/user.slice", "/sys/fs/cgroup"}}}},
      {"one member among lists that cannot be read",
       "4:memory:/\n",
       V1MemoryAt("/../../.."),
       {leaves, {m + "/a/x/y"}, {m + "/a/b/c", m + "/e/f/g"}},
       {{V::kV1, {m + "/a/x/y", m + "/a/x", m + "/a", m}}}},
      {"no member: every directory that holds the path counts",
       "4:memory:/inner\n",
       V1MemoryAt("/../../.."),
       {leaves, {}},
       {{V::kV1, {m + "/a/b/d/inner", m + "/a/b/d", m + "/a/b", m + "/a", m}},
        {V::kV1, {m + "/e/f/g/inner", m + "/e/f/g", m + "/e/f", m + "/e"}}}},
      {"several members (moved during the search): each counts",
       "4:memory:/\n",
       V1MemoryAt("/../../.."),
       {leaves, {m + "/a/b/c", m + "/a/x/y"}},
       {{V::kV1, {m + "/a/b/c", m + "/a/b", m + "/a", m}}, {V::kV1, {m + "/a/x/y", m + "/a/x"}}}},
      {"no directory at that depth holds the path: the mount point",
       "4:memory:/gone\n",
       V1MemoryAt("/../../.."),
       {leaves, {}},
       {{V::kV1, {m}}}},
      {"nothing to search: the mount point",
       "4:memory:/\n",
       V1MemoryAt("/../.."),
       {{}, {}},
       {{V::kV1, {m}}}},
      {"the own cgroup climbs above the mount's root",
       "4:memory:/../../../x\n",
       V1MemoryAt("/../.."),
       {leaves, {m + "/a/b/c"}},
       {}},
      {"the mount's root is on another branch",
       "4:memory:/\n",
       V1MemoryAt("/../../a"),
       {leaves, {m + "/a/b/c"}},
       {}},
      {"on that branch the path shows where",
       "4:memory:/../../a/b\n",
       V1MemoryAt("/../../a"),
       {leaves, {}},
       {{V::kV1, {m + "/b", m}}}},
      {"of two mounts to search, the first",
       "4:memory:/\n",
       V1MemoryAt("/../../..") + "61 23 0:33 /../../.. /mnt/memory rw - cgroup cgroup rw,memory\n",
       {leaves, {m + "/a/b/c"}},
       {{V::kV1, {m + "/a/b/c", m + "/a/b", m + "/a", m}}}},
      {"a mount that shows the own cgroup wins over one to search",
       "4:memory:/c\n",
       V1MemoryAt("/../..") + "60 23 0:33 / /mnt/memory rw - cgroup cgroup rw,memory\n",
       {leaves, {m + "/a/b/c"}},
       {{V::kV1, {"/mnt/memory/c", "/mnt/memory"}}}},
  };
  // Not const, because Tree() is a non-const member; the case's tree lives in the vector for the
  // whole call, as its functions need.
  for (Case& c : cases) {
    ExpectChains(CgroupChains(c.proc_cgroup, c.mountinfo, "memory", c.tree.Tree()), c.want, c.name);
  }
}

// The real tree's membership: this process's id on any line of cgroup.procs, a list
// that cannot be read is unknown, never taken for no cgroup.
TEST(Cgroup, OwnTreeTellsMembershipFromTheMemberList) {
  const TempDir dir;
  const std::string pid = std::to_string(getpid());
  struct Case {
    std::string name;
    std::string procs;  // the file's text, or "" for none
    Membership want;
  };
  // A line must equal the id in full, so the id with a "0" appended is another process. In the
  // last case the directory exists but has no cgroup.procs, and that missing file alone is what
  // says there is no cgroup.
  const std::vector<Case> cases = {
      {"first of several", pid + "\n1\n2\n", Membership::kIn},
      {"last", "1\n" + pid + "\n", Membership::kIn},
      {"not there", "1\n2\n", Membership::kOut},
      {"a longer id that starts alike", pid + "0\n", Membership::kOut},
      {"no list: no cgroup", "", Membership::kNoCgroup},
  };
  const CgroupTree tree = OwnCgroupTree();
  for (const Case& c : cases) {
    const std::string d = (dir.path / c.name).string();
    // Made for every case, also the one without a list, so that its answer comes from the missing
    // file and not from a missing directory.
    ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
    if (!c.procs.empty()) dir.Write(c.name + "/cgroup.procs", c.procs);
    EXPECT_EQ(tree.membership(d), c.want) << c.name;
  }
  // A list behind a loop of symbolic links cannot be read, nor said to be missing.
  const std::string loop = (dir.path / "loop").string();
  // A link to itself makes access() fail with ELOOP, which is neither ENOENT nor ENOTDIR, the two
  // errors taken to mean that there is no cgroup.
  ASSERT_EQ(symlink(loop.c_str(), loop.c_str()), 0);
  EXPECT_EQ(tree.membership(loop), Membership::kUnknown);
}

TEST(Cgroup, TheSearchLooksAtBoundedlyManyDirectories) {
  const std::string m = "/sys/fs/cgroup/memory";
  // The second member, 4096 + 7 = 4103, lies past the bound, so the search ends without having
  // asked about it.
  for (const std::size_t member : {std::size_t{7}, kMaxCgroupSearch + 7}) {
    std::size_t asked = 0;
    const CgroupTree wide{
        [&](const std::string& dir, std::size_t max) {
          ++asked;
          std::vector<std::string> names;
          // Only the mount point has children, and it offers 8192 of them, so `max` is what ends
          // the list. The root "/.." puts the own cgroup one level down, where no further listing
          // is needed.
          for (std::size_t i = 0; dir == m && i < 2 * kMaxCgroupSearch && i < max; ++i) {
            names.push_back(std::to_string(i));
          }
          return names;
        },
        [&](const std::string& dir) {
          ++asked;
          return dir == m + "/" + std::to_string(member) ? Membership::kIn : Membership::kOut;
        }};
    const std::vector<CgroupChain> got =
        CgroupChains("4:memory:/\n", V1MemoryAt("/.."), "memory", wide);
    // Listing the mount point uses one visit, which leaves 4095 for membership questions: 4096
    // calls in all, exactly the bound.
    EXPECT_LE(asked, kMaxCgroupSearch) << member;
    ASSERT_FALSE(got.empty()) << member;
    if (member < kMaxCgroupSearch) {
      ExpectChains(got, {{CgroupVersion::kV1, {m + "/7", m}}}, "a member within reach");
      continue;
    }
    // Out of reach: every one looked at counts, and the mount point.
    EXPECT_EQ(got.size(), asked - 1);
    // The first chain runs up to the mount point. The later ones share nothing with it below that
    // point, so each visits its own directory alone; the last is number 4094, which is `asked` -
    // 2.
    EXPECT_EQ(Visited(got[0]), (std::vector<std::string>{m + "/0", m}));
    EXPECT_EQ(Visited(got.back()), std::vector<std::string>{m + "/" + std::to_string(asked - 2)});
  }
}

// A path of 60,000 levels in /proc/self/cgroup (a bind mount can show any text there):
// the chain holds it once, and only the directories that a call could open are
// visited: the deepest, whose paths are too long, are left out.
TEST(Cgroup, ADeepPathIsHeldOnceAndVisitedWithinPathMax) {
  constexpr std::size_t kLevels = 60000;
  std::string path;
  for (std::size_t i = 0; i < kLevels; ++i) path += "/a";
  const std::vector<CgroupChain> got = CgroupChains("0::" + path + "\n", kV2, "memory");
  ASSERT_EQ(got.size(), 1u);
  // The directory is kept whole, although most of it is too long to open: the length limit applies
  // in ForEachDir, not when the chain is built.
  EXPECT_EQ(got[0].dir, "/sys/fs/cgroup" + path);
  std::size_t visited = 0, longest = 0;
  // With a PATH_MAX of 4096 a visited path has at most 4095 bytes: (4095 - 14) / 2 = 2040 levels
  // fit, and the mount point makes 2041 visits. The longest is 14 + 2 * 2040 = 4094 bytes.
  ForEachDir(got[0], [&](const std::string& dir) {
    ++visited;
    longest = std::max(longest, dir.size());
  });
  // "/sys/fs/cgroup" is 14 bytes, and each level adds 2.
  EXPECT_EQ(visited, (PATH_MAX - 1 - 14) / 2 + 1);
  EXPECT_LT(longest, std::size_t{PATH_MAX});
}

// A mount table such as a host of many containers has, larger than any small file.
TEST(Cgroup, CgroupMountsAreFoundInAMountTableOfAnySize) {
  const std::string tmpfs_line_tail =
      " rw,nosuid,nodev,relatime shared:999 - tmpfs tmpfs rw,size=65536k,mode=755\n";
  std::string filler;
  for (int i = 0; i < 16000; ++i) {
    filler += std::to_string(1000 + i) + " 23 0:" + std::to_string(100 + i) +
              " / /var/lib/containers/storage/overlay/" +
              std::string(160, static_cast<char>('a' + i % 26)) + "/" + std::to_string(i) +
              tmpfs_line_tail;
  }
  // 16,000 lines pass 4 MiB only if they average more than 262 bytes, most of which the 160-letter
  // directory name supplies. Shorter filler would fail here instead of quietly testing a smaller
  // table.
  ASSERT_GT(filler.size(), std::size_t{4} << 20);
  // Options longer than any line kept: an overlay of many layers.
  const std::string overlay =
      "77 23 0:77 / /merged rw - overlay overlay rw,lowerdir=" + std::string(kMaxLine, 'l') + "\n";
  // A path that says cgroup, escaped as the kernel writes it.
  const std::string lookalike = "78 23 0:78 / /run/x\\040-\\040cgroup rw - tmpfs tmpfs rw\n";
  const std::string cpu = kV1Cpu, memory = kV1Memory, unified = kV2Unified;
  // The last line of a file may lack its newline; the case still expects `unified` with one, as
  // each kept line is written back with a newline.
  const std::string unified_last = unified.substr(0, unified.size() - 1);  // no final newline
  struct Case {
    std::string name;
    std::string mountinfo;
    std::string want;
  };
  // In the first case `memory` follows the overlong overlay line, so that line must be passed over
  // without ending the read or swallowing the next one. The lookalike's escaped spaces keep its
  // path a single field, so its type is read as tmpfs.
  const std::vector<Case> cases = {
      {"first, middle and last",
       cpu + filler + overlay + memory + lookalike + filler + unified_last, cpu + memory + unified},
      {"all after the rest", filler + filler + cpu + memory + unified, cpu + memory + unified},
      {"none", filler + overlay, ""},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const std::optional<std::string> got = ReadCgroupMounts(dir.Write("mountinfo", c.mountinfo));
    // A table without cgroup lines gives an empty string, not none; none is kept for a file that
    // cannot be read, as checked at the end of this test.
    ASSERT_TRUE(got.has_value()) << c.name;
    EXPECT_EQ(*got, c.want) << c.name;
  }
  // What is kept gives the chains as the whole table would.
  const std::string table = cpu + filler + memory + filler + unified;
  const std::string proc_cgroup = "4:memory:/jobs/42\n1:cpu,cpuacct:/\n0::/\n";
  // Both sides go through the same parser, so a difference can come only from a line dropped or
  // altered in reading. The temporary string lives until the call is done, and the chains own
  // their text.
  ExpectChains(
      CgroupChains(proc_cgroup, *ReadCgroupMounts(dir.Write("mountinfo", table)), "memory"),
      Visited(CgroupChains(proc_cgroup, table, "memory")), "kept lines");
  EXPECT_EQ(ReadCgroupMounts((dir.path / "missing").string()), std::nullopt);
}

// One line is 68 bytes, so 15,420 of them fit in 1 MiB (1,048,560 bytes) and the file holds one
// more. Reaching the bound is not a failed read: the value is still there, cut at the end of a
// line.
TEST(Cgroup, CgroupMountsKeptAreBounded) {
  std::string many;
  while (many.size() <= kMaxCgroupMounts) many += kV2;
  TempDir dir;
  const std::optional<std::string> got = ReadCgroupMounts(dir.Write("mountinfo", many));
  ASSERT_TRUE(got.has_value());
  EXPECT_LE(got->size(), kMaxCgroupMounts);
  // The string_view leaves out the array's terminating zero, which sizeof would count: 68 bytes,
  // not 69.
  EXPECT_EQ(got->size() % std::string_view(kV2).size(), 0u) << "whole lines only";
  EXPECT_TRUE(got->starts_with(kV2));
}

TEST(Cgroup, OwnMountTableKeepsEveryCgroupLine) {
  std::ifstream in("/proc/self/mountinfo");
  std::string want;
  for (std::string line; std::getline(in, line);) {
    // The first " - " is the separator, because the kernel escapes spaces inside paths; the word
    // after it is the file system's type.
    std::istringstream fields(line.substr(line.find(" - ") + 3));
    std::string type;
    fields >> type;
    if (type == "cgroup" || type == "cgroup2") want += line + "\n";
  }
  // `want` has no bound, so the two agree only while the host's cgroup lines stay within
  // kMaxCgroupMounts. A host without such mounts gives an empty string on both sides.
  EXPECT_EQ(ReadCgroupMounts("/proc/self/mountinfo"), want);
}

// Where its hierarchy is mounted whole at its usual place, the process's own chain is
// found without the mount table; either way it is the mount table's.
TEST(Cgroup, OwnChainsAreTheMountTables) {
  // As the product reads them: the mount table, of any size, for its cgroup lines.
  const FileReader read = [](const std::string& path) {
    // CgroupChainsWith filters the text again, which changes nothing: lines kept once are kept the
    // second time too.
    return path == "/proc/self/mountinfo" ? ReadCgroupMounts(path) : ReadSmallFile(path);
  };
  for (const char* controller : {"memory", "cpu"}) {
    // `want` goes by the mount table, while OwnCgroupChains first tries the usual mount points and
    // turns to the table only when they give nothing. On a host where that first way fails, both
    // sides take the same route.
    const std::vector<CgroupChain> want = CgroupChainsWith(read, controller, OwnCgroupTree());
    const std::vector<CgroupChain> got = OwnCgroupChains(controller);
    // Two empty results are equal as well, which is what a host without a mounted hierarchy for
    // the controller gives.
    ASSERT_EQ(got.size(), want.size()) << controller;
    for (std::size_t k = 0; k < got.size(); ++k) {
      EXPECT_EQ(got[k].version, want[k].version) << controller;
      EXPECT_EQ(Visited(got[k]), Visited(want[k])) << controller;
    }
  }
}

}  // namespace
}  // namespace sys
