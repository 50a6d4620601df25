/*
 * Checks how cgroup directories are derived from the kernel's text tables, and how a mount table
 * is cut down to its cgroup lines first. The chain tests pass literal texts straight to
 * CgroupChains, so they do not depend on the host's cgroups. The filter tests write tables to a
 * temporary directory and read them back through ReadCgroupMounts, then confirm that the filtered
 * text leads to the same chains as the full one. The last test runs the filter on the live mount
 * table and compares it with a separate, simpler parse.
 */
#include "app/cgroup.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/temp_dir.h"

namespace app {
namespace {

using testing_support::TempDir;

// A size mismatch ends only this helper, before the loop could index past the shorter list; the
// caller goes on to its next case, so `name` is needed to tell which one failed.
void ExpectChains(const std::vector<CgroupChain>& got, const std::vector<CgroupChain>& want,
                  const std::string& name) {
  ASSERT_EQ(got.size(), want.size()) << name;
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].version, want[i].version) << name;
    EXPECT_EQ(got[i].dirs, want[i].dirs) << name;
  }
}

// Mount lines as the kernel writes them.
const char kV1Memory[] =
    "36 32 0:33 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n";
// The optional field shared:12 moves the "-" from index 6 to index 7, so this line fails if the
// parser assumes a fixed position. The controllers are read from the last field, not from the
// mount point's name.
const char kV1Cpu[] =
    "33 32 0:30 / /sys/fs/cgroup/cpu,cpuacct rw,relatime shared:12 - cgroup cgroup "
    "rw,cpu,cpuacct\n";
const char kV2Unified[] = "42 32 0:39 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";
const char kV2[] = "29 23 0:26 / /sys/fs/cgroup rw,nosuid shared:4 - cgroup2 cgroup2 rw\n";
const char kRootFs[] = "23 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n";

TEST(Cgroup, ChainsFollowTheOwnCgroupUpToTheMount) {
  struct Case {
    std::string name;
    std::string proc_cgroup;
    std::string mountinfo;
    std::string controller;
    std::vector<CgroupChain> want;
  };
  using V = CgroupVersion;
  // Chains are expected in the order of the mount lines, and directories from the own cgroup
  // upwards. In the first case the cpu mount comes before the memory one but is passed over, as
  // its options lack "memory", and must not count as the v1 hierarchy already found. In the
  // sibling case /docker/abcdef does begin with /docker/abc, but the next character is "d" rather
  // than "/", so no chain results.
  const std::vector<Case> cases = {
      {"hybrid v1 and v2, as on this kind of host",
       "9:name=systemd:/\n4:memory:/jobs/42\n1:cpu,cpuacct:/\n0::/\n",
       std::string(kRootFs) + kV1Cpu + kV1Memory + kV2Unified,
       "memory",
       {{V::kV1,
         {"/sys/fs/cgroup/memory/jobs/42", "/sys/fs/cgroup/memory/jobs", "/sys/fs/cgroup/memory"}},
        {V::kV2, {"/sys/fs/cgroup/unified"}}}},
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

// A mount table such as a host of many containers has, larger than any small file.
TEST(Cgroup, CgroupMountsAreFoundInAMountTableOfAnySize) {
  const std::string tmpfs_line_tail =
      " rw,nosuid,nodev,relatime shared:999 - tmpfs tmpfs rw,size=65536k,mode=755\n";
  std::string filler;
  // Numbers and paths vary from line to line; the type stays tmpfs, so none of this text may be
  // kept or count towards kMaxCgroupMounts.
  for (int i = 0; i < 16000; ++i) {
    filler += std::to_string(1000 + i) + " 23 0:" + std::to_string(100 + i) +
              " / /var/lib/containers/storage/overlay/" +
              std::string(160, static_cast<char>('a' + i % 26)) + "/" + std::to_string(i) +
              tmpfs_line_tail;
  }
  // Guards the test itself: if the filler were shortened, the cases below could pass without ever
  // reading a large table.
  ASSERT_GT(filler.size(), std::size_t{4} << 20);
  // Options longer than any line kept: an overlay of many layers.
  const std::string overlay =
      "77 23 0:77 / /merged rw - overlay overlay rw,lowerdir=" + std::string(kMaxLine, 'l') + "\n";
  // A path that says cgroup, escaped as the kernel writes it.
  const std::string lookalike = "78 23 0:78 / /run/x\\040-\\040cgroup rw - tmpfs tmpfs rw\n";
  const std::string cpu = kV1Cpu, memory = kV1Memory, unified = kV2Unified;
  const std::string unified_last = unified.substr(0, unified.size() - 1);  // no final newline
  struct Case {
    std::string name;
    std::string mountinfo;
    std::string want;
  };
  // The first case puts a cgroup line after the overlong overlay line, so reading must recover
  // from that line and carry on. It also ends without a newline, yet the whole of `unified` is
  // expected, because ReadCgroupMounts adds a newline to each line it keeps. The lookalike's real
  // type is tmpfs: its escaped spaces keep " - " from matching inside the path.
  const std::vector<Case> cases = {
      {"first, middle and last",
       cpu + filler + overlay + memory + lookalike + filler + unified_last, cpu + memory + unified},
      {"all after the rest", filler + filler + cpu + memory + unified, cpu + memory + unified},
      {"none", filler + overlay, ""},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const std::optional<std::string> got = ReadCgroupMounts(dir.Write("mountinfo", c.mountinfo));
    ASSERT_TRUE(got.has_value()) << c.name;
    EXPECT_EQ(*got, c.want) << c.name;
  }
  // What is kept gives the chains as the whole table would.
  const std::string table = cpu + filler + memory + filler + unified;
  const std::string proc_cgroup = "4:memory:/jobs/42\n1:cpu,cpuacct:/\n0::/\n";
  // Both sides come from CgroupChains, so this shows only that filtering loses nothing the chains
  // need; the chains themselves are checked against literals in the first test.
  ExpectChains(
      CgroupChains(proc_cgroup, *ReadCgroupMounts(dir.Write("mountinfo", table)), "memory"),
      CgroupChains(proc_cgroup, table, "memory"), "kept lines");
  // A missing file gives nullopt, unlike a readable table without cgroup lines, which gives an
  // empty string.
  EXPECT_EQ(ReadCgroupMounts((dir.path / "missing").string()), std::nullopt);
}

TEST(Cgroup, CgroupMountsKeptAreBounded) {
  // Stops at the first whole line past the limit. A kV2 line has 68 bytes, so 15421 lines make
  // 1048628 bytes, while only 15420 of them, 1048560 bytes, fit within the limit of 1048576.
  std::string many;
  while (many.size() <= kMaxCgroupMounts) many += kV2;
  TempDir dir;
  const std::optional<std::string> got = ReadCgroupMounts(dir.Write("mountinfo", many));
  // Reaching the limit is not a read failure: the lines kept so far are still returned.
  ASSERT_TRUE(got.has_value());
  EXPECT_LE(got->size(), kMaxCgroupMounts);
  // A remainder would mean that the last line had been cut in the middle, leaving a mount line
  // that could be misread.
  EXPECT_EQ(got->size() % std::string_view(kV2).size(), 0u) << "whole lines only";
  EXPECT_TRUE(got->starts_with(kV2));
}

TEST(Cgroup, OwnMountTableKeepsEveryCgroupLine) {
  std::ifstream in("/proc/self/mountinfo");
  std::string want;
  for (std::string line; std::getline(in, line);) {
    // Extraction stops at white space, so `type` is the single field after the separator, found
    // without using the code under test.
    std::istringstream fields(line.substr(line.find(" - ") + 3));
    std::string type;
    fields >> type;
    if (type == "cgroup" || type == "cgroup2") want += line + "\n";
  }
  // On a host with no cgroup mounts both sides are empty strings; an unreadable table gives
  // nullopt, which equals no string and so fails.
  EXPECT_EQ(ReadCgroupMounts("/proc/self/mountinfo"), want);
}

}  // namespace
}  // namespace app
