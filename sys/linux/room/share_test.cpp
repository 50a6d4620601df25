#include "sys/linux/room/share.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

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
      {"a FIFO", [](const std::string& p) { mkfifo(p.c_str(), 0600); }, false},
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

// Two opens stand for two runs: one holds the lock at a time, and the other reads the
// holder's entry.
TEST(Share, TheLockIsOneRunsAtATimeAndItsEntryIsSeen) {
  const TempDir dir;
  const Fd one(OpenShare({dir.path.string()})), two(OpenShare({dir.path.string()}));
  ASSERT_GE(one.fd, 0);
  ASSERT_GE(two.fd, 0);
  EXPECT_EQ(Pending(two.fd), 0u);
  EXPECT_EQ(TryLock(one.fd), Lock::kTaken);
  EXPECT_EQ(TryLock(two.fd), Lock::kBusy);
  SetPending(one.fd, 123456789);
  EXPECT_EQ(Pending(two.fd), 123456789u);
  Unlock(one.fd);
  EXPECT_EQ(TryLock(two.fd), Lock::kTaken);
  EXPECT_EQ(TryLock(one.fd), Lock::kBusy);
  EXPECT_EQ(TryLock(-1), Lock::kFailed);
}

}  // namespace
}  // namespace sys
