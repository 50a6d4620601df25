#include "sys/linux/room/share.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sys/linux/fd.h"
#include "tests/temp_dir.h"

namespace sys {
namespace {

using testing_support::TempDir;

std::string Name() { return "/chunkcount-" + std::to_string(geteuid()) + ".lock"; }

// Whatever another user left under the share's name in a directory that everyone may
// write to, the share is made in the next directory, or not at all; the open never
// blocks.
TEST(Share, OnlyAFileOfThisUsersAloneServes) {
  struct Case {
    std::string name;
    void (*leave)(const std::string& path);  // what is found at the name first
    bool serves;
  };
  const std::vector<Case> cases = {
      {"nothing: it is made", [](const std::string&) {}, true},
      {"this user's own, from an earlier run",
       [](const std::string& p) { Fd(OpenRetrying(p, O_RDWR | O_CREAT, 0600)); }, true},
      {"readable by others",
       [](const std::string& p) {
         Fd(OpenRetrying(p, O_RDWR | O_CREAT, 0600));
         chmod(p.c_str(), 0644);
       },
       false},
      {"a symbolic link", [](const std::string& p) { (void)!symlink("/dev/null", p.c_str()); },
       false},
      {"a symbolic link to a file of this user's own",
       [](const std::string& p) {
         Fd(OpenRetrying(p + ".key", O_RDWR | O_CREAT, 0600));
         (void)!symlink((p + ".key").c_str(), p.c_str());
       },
       false},
      {"a FIFO", [](const std::string& p) { mkfifo(p.c_str(), 0600); }, false},
      {"another name for a file of this user's own",
       [](const std::string& p) {
         Fd(OpenRetrying(p + ".key", O_RDWR | O_CREAT, 0600));
         (void)!link((p + ".key").c_str(), p.c_str());
       },
       false},
      {"a file of this user's own of another size",
       [](const std::string& p) {
         const Fd f(OpenRetrying(p, O_RDWR | O_CREAT, 0600));
         (void)!write(f.fd, "not a ledger\n", 13);
       },
       false},
      {"a directory", [](const std::string& p) { mkdir(p.c_str(), 0700); }, false},
      {"another user's",
       [](const std::string& p) {
         Fd(OpenRetrying(p, O_RDWR | O_CREAT, 0600));
         (void)!chown(p.c_str(), 65534, 65534);
       },
       false},
  };
  for (const Case& c : cases) {
    if (c.name == "another user's" && geteuid() != 0) continue;  // only root can give it away
    const TempDir first, second;
    c.leave(first.path.string() + Name());
    const Fd share(OpenShare({first.path.string(), second.path.string()}));
    ASSERT_GE(share.fd, 0) << c.name;
    struct stat got {
    }, in_first{};
    ASSERT_EQ(fstat(share.fd, &got), 0);
    const bool first_serves = stat((first.path.string() + Name()).c_str(), &in_first) == 0 &&
                              in_first.st_ino == got.st_ino && in_first.st_dev == got.st_dev;
    EXPECT_EQ(first_serves, c.serves) << c.name;
    EXPECT_EQ(got.st_mode & 0777, 0600u) << c.name;
  }
  EXPECT_LT(OpenShare({"/nonexistent"}), 0);
}

// A directory that another user may write to is never where the share is, whatever
// is in it: the share is made in the next one, or nowhere, and nothing is left there.
TEST(Share, OnlyADirectoryNoOtherUserMayWriteServes) {
  struct Case {
    std::string name;
    mode_t mode;
    bool give_away;  // to another user
    bool serves;
  };
  const std::vector<Case> cases = {
      {"this user's, 0700", 0700, false, true},
      {"this user's, 0755", 0755, false, true},
      {"writable by its group", 0770, false, false},
      {"writable by anyone, sticky", 01777, false, false},
      {"another user's", 0700, true, false},
  };
  for (const Case& c : cases) {
    if (c.give_away && geteuid() != 0) continue;  // only root can give it away
    const TempDir first, second;
    ASSERT_EQ(chmod(first.path.c_str(), c.mode), 0);
    if (c.give_away) {
      ASSERT_EQ(chown(first.path.c_str(), 65534, 65534), 0);
    }
    const Fd share(OpenShare({first.path.string(), second.path.string()}));
    ASSERT_GE(share.fd, 0) << c.name;
    const bool in_first = access((first.path.string() + Name()).c_str(), F_OK) == 0;
    const bool in_second = access((second.path.string() + Name()).c_str(), F_OK) == 0;
    EXPECT_EQ(in_first, c.serves) << c.name;
    EXPECT_NE(in_second, c.serves) << c.name;
  }
}

// Opens stand for runs: one holds the lock at a time; each counts the entries of the
// others, not its own, and only while their runs hold their slots.
TEST(Share, OneRunHoldsTheLockAndEachCountsTheOthersEntries) {
  const TempDir dir;
  const auto open_share = [&] { return Fd(OpenShare({dir.path.string()})); };
  const Fd one = open_share(), two = open_share();
  ASSERT_GE(one.fd, 0);
  ASSERT_GE(two.fd, 0);
  // Runs in cgroups 1 and 2 (2 the parent of 1) and in cgroup 3 (a child of 2), and
  // one in cgroup 4 alone.
  const CgroupKey child = 1, parent = 2, sibling = 3, apart = 4;
  EXPECT_EQ(TryLock(one.fd, {child, parent}), Lock::kTaken);
  EXPECT_EQ(TryLock(two.fd, {sibling, parent}), Lock::kBusy);
  // A run limited elsewhere takes its turn at once, and a refused one holds nothing.
  EXPECT_EQ(TryLock(two.fd, {apart}), Lock::kTaken);
  Unlock(two.fd, {apart});
  EXPECT_EQ(TryLock(two.fd, {sibling}), Lock::kTaken);
  Unlock(two.fd, {sibling});
  Unlock(one.fd, {child, parent});
  EXPECT_EQ(TryLock(two.fd, {parent, sibling}), Lock::kTaken);
  EXPECT_EQ(TryLock(one.fd, {child, parent}), Lock::kBusy);
  EXPECT_EQ(TryLock(one.fd, {child}), Lock::kTaken);
  EXPECT_EQ(TryLock(-1, {child}), Lock::kFailed);
  const std::optional<std::uint64_t> nothing = OthersPending(one.fd, child);
  if (!nothing) GTEST_SKIP() << "this kernel has no open-file-description locks";
  EXPECT_EQ(*nothing, 0u);
  int slot_one = -1, slot_two = -1;
  ASSERT_TRUE(SetPending(one.fd, slot_one, 100, {child, parent}));
  ASSERT_TRUE(SetPending(two.fd, slot_two, 20, {sibling, parent}));
  EXPECT_NE(slot_one, slot_two);
  EXPECT_EQ(OthersPending(one.fd, parent), 20u);
  EXPECT_EQ(OthersPending(one.fd, child), 0u);
  EXPECT_EQ(OthersPending(two.fd, parent), 100u);
  EXPECT_EQ(OthersPending(two.fd, sibling), 0u);
  ASSERT_TRUE(SetPending(one.fd, slot_one, 300, {child, parent}));  // the same slot
  EXPECT_EQ(OthersPending(two.fd, parent), 300u);
  {
    // A run that ends, or is killed, without clearing its entry: no longer counted.
    const Fd three = open_share();
    int slot_three = -1;
    ASSERT_TRUE(SetPending(three.fd, slot_three, 5000, {parent}));
    EXPECT_EQ(OthersPending(two.fd, parent), 5300u);
  }
  EXPECT_EQ(OthersPending(two.fd, parent), 300u);
  ASSERT_TRUE(SetPending(one.fd, slot_one, 0, {}));
  EXPECT_EQ(slot_one, -1);
  EXPECT_EQ(OthersPending(two.fd, parent), 0u);
  // Every slot taken: the next run has none.
  std::vector<Fd> runs;
  for (int i = 0; i < kSlots - 1; ++i) {
    runs.push_back(open_share());
    int slot = -1;
    ASSERT_TRUE(SetPending(runs.back().fd, slot, 1, {parent})) << i;
  }
  int none = -1;
  EXPECT_FALSE(SetPending(one.fd, none, 1, {parent}));
  EXPECT_EQ(none, -1);
}

}  // namespace
}  // namespace sys
