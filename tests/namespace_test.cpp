// The built binary in a memory cgroup, seen from a cgroup namespace whose cgroup file
// system was not mounted again (so that its mounts show roots above the namespace's),
// from a mount namespace whose mount table is several MiB, and from ones where the
// cgroup alone, or another hierarchy, is mounted where its hierarchy was: the limit
// must still be found, so that a read that does not fit fails with the clean error line instead of
// being killed. Needs root and unshare; skips otherwise.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/run_tool.h"
#include "tests/temp_dir.h"
#include "tests/test_cgroup.h"

namespace {

using testing_support::ExpectedReport;
using testing_support::kMiB;
using testing_support::MakeMemoryCgroup;
using testing_support::RefusedReport;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::RunTool;
using testing_support::Shell;
using testing_support::Slurp;
using testing_support::TempDir;
using testing_support::TestCgroup;

constexpr long long kLimit = 64 * kMiB;

// A mount table such as hosts of many containers have.
constexpr long long kLargeTable = 4 * kMiB;

std::string Quoted(const std::string& s) {
  std::string out = "'";
  for (const char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Why the namespaces these tests need cannot be made here, or empty.
std::string WhyNoNamespaces() {
  if (geteuid() != 0) return "namespaces and cgroups need root";
  const RunResult r = RunTool(
      {"-c",
       "for t in unshare mount; do command -v $t >/dev/null || { echo $t is not installed; exit 1; "
       "}; done; unshare -C -m --propagation private true"},
      RunOptions{.exe = "/bin/sh"});
  if (r.status != 0) return "no namespaces here: " + r.out + r.err;
  return "";
}

// A shell fragment that runs `then` (which sees the tool as "$1") in a new cgroup
// namespace rooted at the current cgroup, and leaves the cgroup mounts it sees in ./view.
std::string InCgroupNamespace(const std::string& then) {
  return "exec unshare -C sh -c " + Quoted("grep cgroup /proc/self/mountinfo > view && " + then) +
         " sh \"$1\"";
}

// Runs `then` in a private mount namespace with 2^14 more mounts than this one, made by
// doubling a tree of recursive bind mounts; leaves the size of its mountinfo in ./size.
std::string InLargeMountTable(const std::string& then) {
  const std::string sub = "m/" + std::string(40, 'd');
  return "exec unshare -m --propagation private sh -c " +
         Quoted("mkdir m && mount -t tmpfs none m && mkdir " + sub +
                " && for i in 1 2 3 4 5 6 7 8 9 10 11 12 13 14; do mount --rbind m " + sub +
                " || exit 1; done && wc -c < /proc/self/mountinfo > size && " + then) +
         " sh \"$1\"";
}

// How a setting changes the mounts of `cg`'s hierarchy, in a private mount namespace.
enum class Remount {
  kNone,
  // `cg` alone is mounted at the hierarchy's mount point in place of the whole
  // hierarchy, as a container shows its own cgroup.
  kOwnCgroupOnly,
  // The hierarchy is moved away and a v1 hierarchy without controllers is mounted where
  // it was (v1 only).
  kOtherHierarchyThere,
};

// Runs `then` with the mounts of `cg`'s hierarchy changed as `how` says; leaves the
// line of the mount at its mount point in ./view.
std::string Remounted(Remount how, const TestCgroup& cg, const std::string& then) {
  const std::string change = how == Remount::kOwnCgroupOnly
                                 ? "mkdir own && mount --bind " + cg.dir + " own && umount -l " +
                                       cg.mount + " && mount --move own " + cg.mount
                                 : "mkdir moved && mount --move " + cg.mount +
                                       " moved && mount -t cgroup -o " +
                                       "none,name=chunkcount-test none " + cg.mount;
  return "exec unshare -m --propagation private sh -c " +
         Quoted(change + " && grep \" " + cg.mount + " \" /proc/self/mountinfo > view && " + then) +
         " sh \"$1\"";
}

struct Setting {
  std::string name;
  bool cgroup_namespace;
  bool large_table;
  Remount remount = Remount::kNone;
};

const std::vector<Setting> kSettings = {
    {"a cgroup namespace", true, false},
    {"a mount table over 4 MiB", false, true},
    {"both", true, true},
    {"the cgroup alone mounted where its hierarchy was", false, false, Remount::kOwnCgroupOnly},
    {"another hierarchy where this one was", false, false, Remount::kOtherHierarchyThere},
};

// Whether `s` can be made for `cg`.
bool Applies(const Setting& s, const TestCgroup& cg) {
  return s.remount != Remount::kOtherHierarchyThere || !cg.v2;
}

// Runs the tool on `file` in `cg` in `s`, from `dir`, and checks that the setting was
// made as meant.
RunResult RunIn(const Setting& s, const TestCgroup& cg, const TempDir& dir,
                const std::string& file) {
  std::string script = "exec \"$1\" -fname " + Quoted(file);
  if (s.cgroup_namespace) script = InCgroupNamespace(script);
  if (s.large_table) script = InLargeMountTable(script);
  if (s.remount != Remount::kNone) script = Remounted(s.remount, cg, script);
  RunResult r = Shell(cg, "cd " + Quoted(dir.path.string()) + " && " + script);
  if (s.remount != Remount::kNone) {
    // One mount there: of the cgroup's path, or of another hierarchy's root.
    const std::string view = Slurp((dir.path / "view").string());
    std::string line(1, ' ');
    if (s.remount == Remount::kOwnCgroupOnly) {
      line.append(cg.dir, cg.mount.size()).append(" ").append(cg.mount).append(" ");
    } else {
      line.append("/ ").append(cg.mount).append(" ");
    }
    EXPECT_NE(view.find(line), std::string::npos) << s.name << ": " << view;
    EXPECT_EQ(std::count(view.begin(), view.end(), '\n'), 1) << s.name << ": " << view;
  }
  if (s.cgroup_namespace) {
    // The hierarchy's root lies above the namespace's, so that mountinfo shows "/..".
    const std::string view = Slurp((dir.path / "view").string());
    EXPECT_NE(view.find(" /.."), std::string::npos) << s.name << ": " << view;
  }
  if (s.large_table) {
    const std::string size = Slurp((dir.path / "size").string());
    EXPECT_GT(size.empty() ? 0 : std::stoll(size), kLargeTable) << s.name;
  }
  return r;
}

TEST(Namespaces, ReadsThatDoNotFitFailWithoutBeingKilled) {
  if (const std::string why = WhyNoNamespaces(); !why.empty()) GTEST_SKIP() << why;
  for (const Setting& s : kSettings) {
    TempDir dir;
    const std::string big = (dir.path / "big").string();
    {
      // Half as much again as the limit; sparse, so that it costs no disk.
      const int fd = open(big.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(ftruncate(fd, kLimit * 3 / 2), 0);
      close(fd);
    }
    TestCgroup cg;
    REQUIRE_MEMORY_CGROUP(cg, MakeMemoryCgroup(cg, kLimit));
    if (!Applies(s, cg)) continue;
    const long long kills = cg.OomKills();
    ASSERT_GE(kills, 0) << cg.dir;
    const RunResult r = RunIn(s, cg, dir, big);
    EXPECT_EQ(r.out, RefusedReport(big)) << s.name;
    EXPECT_EQ(r.err, "") << s.name;
    EXPECT_EQ(r.signal, 0) << s.name;
    EXPECT_EQ(r.status, 0) << s.name;
    EXPECT_EQ(cg.OomKills(), kills) << s.name;
  }
}

TEST(Namespaces, ReadsThatFitGiveTheFullReport) {
  if (const std::string why = WhyNoNamespaces(); !why.empty()) GTEST_SKIP() << why;
  for (const Setting& s : kSettings) {
    TempDir dir;
    const std::string file = dir.Write("fits", std::string(24 * kMiB, 'e'));
    TestCgroup cg;
    REQUIRE_MEMORY_CGROUP(cg, MakeMemoryCgroup(cg, kLimit));
    if (!Applies(s, cg)) continue;
    const long long kills = cg.OomKills();
    const RunResult r = RunIn(s, cg, dir, file);
    EXPECT_EQ(r.out, ExpectedReport(file, 24 * kMiB, 24 * kMiB)) << s.name;
    EXPECT_EQ(r.err, "") << s.name;
    EXPECT_EQ(r.status, 0) << s.name;
    EXPECT_EQ(cg.OomKills(), kills) << s.name;
  }
}

}  // namespace
