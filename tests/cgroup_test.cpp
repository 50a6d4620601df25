// The built binary inside memory and CPU cgroups that each test makes and removes:
// reads that do not fit a memory limit fail with the clean error line instead of
// being killed, reads that fit give the full report, and the parallel read starts
// no more threads than a CPU quota has processors. Needs root; skips otherwise.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/held_reads.h"
#include "tests/machine_room.h"
#include "tests/run_tool.h"
#include "tests/temp_dir.h"
#include "tests/test_cgroup.h"

namespace {

using testing_support::ExpectedReport;
using testing_support::kMiB;
using testing_support::MakeCpuCgroup;
using testing_support::MakeMemoryCgroup;
using testing_support::RefusedReport;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::RunTool;
using testing_support::Shell;
using testing_support::Slurp;
using testing_support::TempDir;
using testing_support::TestCgroup;
using testing_support::ToolPath;
using testing_support::WithDescriptors;

constexpr long long kLimit = 256 * kMiB;

// The reads that need more than the limit: each in a fresh cgroup.
TEST(MemoryCgroup, ReadsThatDoNotFitFailWithoutBeingKilled) {
  TempDir dir;
  const std::string big = (dir.path / "big").string();
  {
    // Four times the limit, sparse, so that it costs no disk.
    const int fd = open(big.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 4 * kLimit), 0);
    close(fd);
  }
  struct Case {
    std::string path;    // as the tool names it
    std::string script;  // empty: run the tool on `path` directly
  };
  const std::vector<Case> cases = {
      {big, ""},
      {"/dev/stdin", "head -c 629145600 /dev/zero | tr '\\0' e | \"$1\" -fname /dev/stdin"},
      {"/dev/zero", ""},
  };
  for (const Case& c : cases) {
    TestCgroup cg;
    REQUIRE_MEMORY_CGROUP(cg, MakeMemoryCgroup(cg, kLimit));
    const long long kills = cg.OomKills();
    ASSERT_GE(kills, 0) << cg.dir;
    const RunResult r = c.script.empty()
                            ? RunTool({"-fname", c.path}, RunOptions{.cgroup_procs = cg.Procs()})
                            : Shell(cg, c.script);
    EXPECT_EQ(r.out, RefusedReport(c.path));
    EXPECT_EQ(r.err, "") << c.path;
    EXPECT_EQ(r.signal, 0) << c.path;
    EXPECT_EQ(r.status, 0) << c.path;
    EXPECT_EQ(cg.OomKills(), kills) << c.path;
  }
}

// A file written from inside the cgroup just before charges its page cache there;
// that cache can be reclaimed and must not make the read refused.
TEST(MemoryCgroup, ReadsThatFitGiveTheFullReport) {
  TempDir dir;
  const std::string file = (dir.path / "fits").string();
  const long long size = 150 * kMiB, piped = 64 * kMiB, grown = 200 * kMiB;
  struct Case {
    std::string name;
    std::string script;
    std::string want;
  };
  std::vector<Case> cases = {
      {"a file written just before",
       "head -c " + std::to_string(size) + " /dev/zero | tr '\\0' e > " + file +
           " && \"$1\" -fname " + file,
       ExpectedReport(file, size, size)},
      {"standard input",
       "head -c " + std::to_string(piped) + " /dev/zero | tr '\\0' e | \"$1\" -fname /dev/stdin",
       ExpectedReport("/dev/stdin", piped, piped)},
      // Doubling the buffer from 128 MiB would not fit; growing into what is left does.
      {"standard input past half the limit",
       "head -c " + std::to_string(grown) + " /dev/zero | tr '\\0' e | \"$1\" -fname /dev/stdin",
       ExpectedReport("/dev/stdin", grown, grown)},
  };
  // Where the kernel will not move the buffer as it grows, the copy must not hold the
  // old and the new buffer whole at once.
  if (access("/usr/bin/strace", X_OK) == 0) {
    cases.push_back(
        {"standard input past half the limit, copied as it grows",
         "head -c " + std::to_string(grown) +
             " /dev/zero | tr '\\0' e | /usr/bin/strace -f -qq -o /dev/null -E "
             "ASAN_OPTIONS=detect_leaks=0 -e inject=mremap:error=EFAULT \"$1\" -fname /dev/stdin",
         ExpectedReport("/dev/stdin", grown, grown)});
  }
  for (const Case& c : cases) {
    TestCgroup cg;
    REQUIRE_MEMORY_CGROUP(cg, MakeMemoryCgroup(cg, kLimit));
    const long long kills = cg.OomKills();
    const RunResult r = Shell(cg, c.script);
    EXPECT_EQ(r.out, c.want) << c.name;
    EXPECT_EQ(r.err, "") << c.name;
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(cg.OomKills(), kills) << c.name;
  }
}

// A file of `size` bytes of 'e' (all counted) written around the page cache, so that
// the tool reads it from disk; "" where the file system refuses direct writes.
std::string WriteUncached(const TempDir& dir, const std::string& name, std::size_t size) {
  const std::string path = (dir.path / name).string();
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_DIRECT | O_CLOEXEC, 0600);
  if (fd < 0) return "";
  constexpr std::size_t kBlock = std::size_t{1} << 20;
  void* block = nullptr;
  bool ok = posix_memalign(&block, 4096, kBlock) == 0;
  if (ok) std::memset(block, 'e', kBlock);
  for (std::size_t done = 0; ok && done < size; done += kBlock) {
    const std::size_t n = std::min(kBlock, size - done);
    ok = n % 4096 == 0 && write(fd, block, n) == static_cast<ssize_t>(n);
  }
  std::free(block);
  close(fd);
  return ok ? path : "";
}

// What the kernel recorded as the cgroup's highest usage, or -1.
long long PeakUsage(const TestCgroup& cg) {
  const std::string text = Slurp(cg.dir + (cg.v2 ? "/memory.peak" : "/memory.max_usage_in_bytes"));
  return text.empty() ? -1 : std::stoll(text);
}

// Near the limit: the reservation is checked as it will be rounded to whole huge
// pages, with a margin for the rest of the run; a file that is not cached reads
// without filling page cache ahead of the room; a run with no descriptor to spare
// for the cgroup files still sees the limit. Each ends with the report or the clean
// error, as the margin says, and never touches the limit with its own memory.
TEST(MemoryCgroup, ReadsNearTheLimitEndCleanly) {
  TempDir dir;
  struct Case {
    std::string name;
    long long limit, size;
    bool uncached;
    int fd_limit;  // `ulimit -n`, or 0
    bool fits;
  };
  const std::vector<Case> cases = {
      {"rounded up past the limit", 256 * kMiB, 252 * kMiB + kMiB / 2, false, 0, false},
      {"fits with the margin", 256 * kMiB, 240 * kMiB, false, 0, true},
      {"not cached, close to the limit", 64 * kMiB, 56 * kMiB + kMiB / 4, true, 0, true},
      {"not cached, in a smaller cgroup", 48 * kMiB, 40 * kMiB, true, 0, true},
      {"no descriptor to spare", 64 * kMiB, 96 * kMiB, false, 4, false},
      {"no descriptor to spare, and it fits", 64 * kMiB, 40 * kMiB, false, 4, true},
  };
  for (const Case& c : cases) {
    const auto size = static_cast<std::size_t>(c.size);
    const std::string path = c.uncached ? WriteUncached(dir, "uncached", size)
                                        : dir.Write("cached", std::string(size, 'e'));
    if (path.empty()) {
      std::printf("skipped \"%s\": the file system refuses direct writes\n", c.name.c_str());
      continue;
    }
    TestCgroup cg;
    REQUIRE_MEMORY_CGROUP(cg, MakeMemoryCgroup(cg, c.limit));
    const long long kills = cg.OomKills();
    const std::string run = "exec \"$1\" -fname " + path;
    const RunResult r = Shell(cg, c.fd_limit > 0 ? WithDescriptors(c.fd_limit, run) : run);
    const std::string report = ExpectedReport(path, c.size, c.size);
    const std::string refused = RefusedReport(path);
    if (CHUNKCOUNT_SANITIZED) {
      // A sanitizer's own memory is in no margin: either end is clean.
      EXPECT_TRUE(r.out == report || r.out == refused) << c.name << ":\n" << r.out;
    } else {
      EXPECT_EQ(r.out, c.fits ? report : refused) << c.name;
    }
    EXPECT_EQ(r.err, "") << c.name;
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(cg.OomKills(), kills) << c.name;
    // Page cache fills a cgroup to its limit before it is reclaimed; the tool's own
    // memory must stay below.
    const long long peak = c.uncached ? -1 : PeakUsage(cg);
    if (peak >= 0) {
      EXPECT_LT(peak, c.limit) << c.name << ": usage reached the limit";
    }
    std::filesystem::remove(path);
  }
}

// A file read from disk near the limit: the kernel's read-ahead pages, which cannot be
// reclaimed while they are being read in, must not meet the buffer's first faults.
// Each row runs 20 times, its file's page cache dropped before each, so that a race
// that loses one time in ten fails the row.
TEST(MemoryCgroup, ColdFilesNearTheLimitAreNeverKilled) {
  TempDir dir;
  struct Case {
    long long limit, size;
  };
  const std::vector<Case> cases = {{48 * kMiB, 40 * kMiB}, {28 * kMiB, 20 * kMiB}};
  constexpr int kRounds = 20;
  for (const Case& c : cases) {
    const std::string path = WriteUncached(dir, "cold", static_cast<std::size_t>(c.size));
    if (path.empty()) GTEST_SKIP() << "the file system refuses direct writes";
    const std::string report = ExpectedReport(path, c.size, c.size);
    const std::string refused = RefusedReport(path);
    const std::string name =
        std::to_string(c.size / kMiB) + " MiB in " + std::to_string(c.limit / kMiB) + " MiB";
    int reports = 0;
    for (int round = 0; round < kRounds; ++round) {
      // A fresh cgroup each time: what earlier runs left charged there would count.
      TestCgroup cg;
      REQUIRE_MEMORY_CGROUP(cg, MakeMemoryCgroup(cg, c.limit));
      const long long kills = cg.OomKills();
      const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED), 0);
      close(fd);
      const RunResult r = Shell(cg, "exec \"$1\" -fname " + path);
      ASSERT_TRUE(r.out == report || (CHUNKCOUNT_SANITIZED && r.out == refused))
          << name << ", round " << round << ": status " << r.status << ", signal " << r.signal
          << ":\n"
          << r.out;
      EXPECT_EQ(r.err, "") << name;
      EXPECT_EQ(cg.OomKills(), kills) << name;
      reports += r.out == report;
    }
    std::printf("%s: %d reports in %d rounds\n", name.c_str(), reports, kRounds);
    std::filesystem::remove(path);
  }
}

// Under a limit a small file too is asked whether it is cached, since a cold one is
// read charging its buffer first. (Outside any limit it is not asked, which saves the
// call; a test cannot stage that where its own cgroup is limited.)
TEST(MemoryCgroup, SmallFilesAreAskedWhetherCachedUnderALimit) {
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  TempDir dir;
  const long long size = 4 * kMiB;
  const std::string path = dir.Write("small", std::string(static_cast<std::size_t>(size), 'e'));
  const std::string trace = (dir.path / "trace").string();
  TestCgroup cg;
  REQUIRE_MEMORY_CGROUP(cg, MakeMemoryCgroup(cg, kLimit));
  const RunResult r = Shell(cg, "/usr/bin/strace -f -qq -o " + trace +
                                    " -E ASAN_OPTIONS=detect_leaks=0 -e trace=preadv2 \"$1\" "
                                    "-fname " +
                                    path);
  EXPECT_EQ(r.out, ExpectedReport(path, size, size));
  EXPECT_NE(Slurp(trace).find("RWF_NOWAIT"), std::string::npos) << Slurp(trace);
}

// With no descriptor to spare beyond the file, the cgroup's usage and its ancestors'
// limits still count: memory that another process holds in the cgroup, and a limit
// that only the parent sets.
TEST(MemoryCgroup, NoDescriptorToSpareStillSeesEveryLimit) {
  TempDir dir;
  const long long size = 40 * kMiB;
  const std::string path = dir.Write("file", std::string(static_cast<std::size_t>(size), 'e'));
  const std::string refused = RefusedReport(path);
  const std::string run = WithDescriptors(4, "exec \"$1\" -fname " + path);
  if (access("/dev/shm", W_OK) != 0) {
    std::printf("skipped \"memory held in the cgroup\": no /dev/shm to hold it in\n");
  } else {
    // 40 MiB of a 64 MiB cgroup held in a tmpfs file, which cannot be reclaimed.
    TestCgroup cg;
    REQUIRE_MEMORY_CGROUP(cg, MakeMemoryCgroup(cg, 64 * kMiB));
    const std::string held = "/dev/shm/chunkcount-test-" + std::to_string(getpid());
    const long long kills = cg.OomKills();
    const RunResult r = Shell(cg, "head -c " + std::to_string(40 * kMiB) + " /dev/zero > " + held +
                                      " && " + run + "; rc=$?; rm -f " + held + "; exit $rc");
    std::filesystem::remove(held);
    EXPECT_EQ(r.out, refused) << "memory held in the cgroup";
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(cg.OomKills(), kills);
  }
  {
    TestCgroup parent;
    REQUIRE_MEMORY_CGROUP(parent, MakeMemoryCgroup(parent, 32 * kMiB));
    TestCgroup child;
    child.v2 = parent.v2;
    const std::string limit = std::to_string(1LL << 30);
    if (parent.v2) testing_support::Put(parent.dir + "/cgroup.subtree_control", "+memory");
    ASSERT_EQ(mkdir((parent.dir + "/child").c_str(), 0755), 0);
    child.dir = parent.dir + "/child";
    ASSERT_TRUE(testing_support::Put(
        child.dir + (child.v2 ? "/memory.max" : "/memory.limit_in_bytes"), limit));
    const long long kills = parent.OomKills();
    const RunResult r = Shell(child, run);
    EXPECT_EQ(r.out, refused) << "a limit on the parent only";
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(parent.OomKills(), kills);
  }
}

// Why a test cannot stage this user's share where no other test's run sees it, in a
// mount namespace of its own (unshare); empty if it can. In a chroot whose root is no
// mount point, say, the namespace's mounts cannot be made private.
std::string WhyNoOwnMounts() {
  if (access("/usr/bin/unshare", X_OK) != 0) return "/usr/bin/unshare is not installed";
  const RunResult r =
      RunTool({"-m", "--propagation", "private", "true"}, RunOptions{.exe = "/usr/bin/unshare"});
  if (r.status != 0) return "no mount namespace of its own: " + r.err;
  return "";
}

// Runs `script` with /bin/sh inside `cg`, in a mount namespace of its own whose /dev/shm
// and /run are empty file systems of its own (`run_options` the latter's, "ro" for one
// nobody may write to); "$1" in it is the built binary.
RunResult WithOwnShare(const TestCgroup& cg, const std::string& script,
                       const std::string& run_options = "rw") {
  return Shell(cg,
               "exec /usr/bin/unshare -m --propagation private sh -c '"
               "{ [ -d /run ] || mkdir /run; } && mount -t tmpfs -o mode=1777 tmpfs /dev/shm && "
               "mount -t tmpfs -o mode=755," +
                   run_options + " tmpfs /run && " + script + "' sh \"$1\"");
}

// How `runs` runs of the tool on `path` (of `size` bytes of 'e') started at once ended.
struct Ends {
  int reports = 0, refusals = 0;
  std::vector<std::string> others;  // neither: what such a run printed
  std::string run;                  // what /run held afterwards, a name a line
  bool held = false;                // a holder that `setup` started still held its lock
};

// Starts `runs` runs on `path` at once inside `cg`, each with `prefix` (words before
// the tool, "$i" the run's number), in a mount namespace with a /run of its own
// mounted with `run_options`, after `setup`; each run's output goes to `out`$i.
Ends RunTogether(const TestCgroup& cg, int runs, const std::string& path, long long size,
                 const std::string& out, const std::string& prefix = "",
                 const std::string& run_options = "rw", const std::string& setup = "") {
  const RunResult r =
      WithOwnShare(cg,
                   setup + "i=0; runs=; while [ $i -lt " + std::to_string(runs) +
                       " ]; do i=$((i+1)); " + prefix + "\"$1\" -fname " + path + " >" + out +
                       "$i 2>&1 & runs=\"$runs $!\"; done; wait $runs; ls -A /run >" + out +
                       ".run; [ -z \"$holder\" ] || { kill -0 $holder && echo held >" + out +
                       ".holder; kill -9 $holder; wait; }",
                   run_options);
  Ends e;
  EXPECT_EQ(r.status, 0) << r.err;
  e.run = Slurp(out + ".run");
  e.held = Slurp(out + ".holder") == "held\n";
  for (int i = 1; i <= runs; ++i) {
    const std::string got = Slurp(out + std::to_string(i));
    if (got == ExpectedReport(path, size, size)) {
      ++e.reports;
    } else if (got == RefusedReport(path)) {
      ++e.refusals;
    } else {
      e.others.push_back(got);
    }
  }
  return e;
}

// Runs started together in one cgroup, more than its limit holds at once: each reads
// the room in its turn, counting what the others were granted and have not yet
// charged, so each ends with the report or the clean error, and none is killed.
// Without the kernel's open-file-description locks (before 3.15; EINVAL injected)
// they take turns by age instead. In a mount namespace with a /run of its own.
TEST(MemoryCgroup, RunsSharingACgroupEachEndCleanly) {
  if (const std::string why = WhyNoOwnMounts(); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  const long long size = 64 * kMiB;
  const std::string path = dir.Write("shared", std::string(static_cast<std::size_t>(size), 'e'));
  constexpr int kRuns = 8;
  const std::string out = (dir.path / "out").string();
  std::vector<std::string> prefixes = {""};  // before the tool's path in the command
  if (access("/usr/bin/strace", X_OK) == 0) {
    // Each run logs to its own file, to show that the error was injected. LeakSanitizer
    // cannot work under ptrace; the other checks still do.
    prefixes.push_back("/usr/bin/strace -f -qq -o " + out +
                       "$i.trace -E ASAN_OPTIONS=detect_leaks=0 -e inject=fcntl:error=EINVAL ");
  }
  // Room for two runs at a time. A sanitized run also takes memory of its own that no
  // grant covers, from before its reading and in the stage; the larger limit holds
  // that of all eight beside the three grants it allows at most.
  const long long limit = CHUNKCOUNT_SANITIZED ? 296 * kMiB : 160 * kMiB;
  for (const std::string& prefix : prefixes) {
    TestCgroup cg;
    REQUIRE_MEMORY_CGROUP(cg, MakeMemoryCgroup(cg, limit));
    const long long kills = cg.OomKills();
    const Ends e = RunTogether(cg, kRuns, path, size, out, prefix);
    EXPECT_TRUE(e.others.empty()) << prefix << e.others.front();
    for (int i = 1; !prefix.empty() && i <= kRuns; ++i) {
      const std::string trace = Slurp(out + std::to_string(i) + ".trace");
      EXPECT_NE(trace.find("F_OFD_SETLK"), std::string::npos) << "run " << i;
      EXPECT_NE(trace.find("(INJECTED)"), std::string::npos) << "run " << i;
    }
    EXPECT_GT(e.reports, 0) << prefix;
    EXPECT_EQ(cg.OomKills(), kills) << prefix;
  }
}

// Locks that a run cannot have change nothing: another user's on every directory of
// its cgroups (which anyone may open), another user's files under the share's name in
// every directory where it is looked for, and a lock call that fails, as under a
// seccomp filter. Each run gives its report at once, never pausing. Each runs in a
// mount namespace of its own, with a /dev/shm (and, for the names, a /tmp) of its own,
// so that no other test's run holds its lock for a moment.
TEST(MemoryCgroup, LocksThatCannotBeHadChangeNothing) {
  if (const std::string why = WhyNoOwnMounts(); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  const long long size = 20 * kMiB;
  const std::string path = dir.Write("file", std::string(static_cast<std::size_t>(size), 'e'));
  const std::string name = "chunkcount-" + std::to_string(geteuid()) + ".lock";
  struct Case {
    std::string name;
    bool nobody_locks;   // another user holds locks on the cgroup's directories
    bool nobody_names;   // another user's files stand under the share's name
    std::string inject;  // strace's rule, if any
  };
  std::vector<Case> cases = {{"another user's locks on the cgroup directories", true, false, ""},
                             {"another user's files under the share's name", false, true, ""}};
  // Under strace, the trace shows that the run never paused, and that the error was
  // injected. LeakSanitizer cannot work under ptrace; the other checks still do.
  const std::string trace = (dir.path / "trace").string();
  const bool traced = access("/usr/bin/strace", X_OK) == 0;
  // A filter on the lock calls, and a kernel without open-file-description locks.
  if (traced) {
    cases.push_back({"fcntl refused", false, false, "fcntl:error=EPERM"});
    cases.push_back({"record locks missing", false, false, "fcntl:error=EINVAL"});
  }
  for (const Case& c : cases) {
    TestCgroup cg;
    REQUIRE_MEMORY_CGROUP(cg, MakeMemoryCgroup(cg, 256 * kMiB));
    pid_t holder = -1;
    if (c.nobody_locks) {
      // The user nobody takes an exclusive flock and an open-file-description read
      // lock on the cgroup's directory and each ancestor's, then waits to be killed.
      int ready[2];
      ASSERT_EQ(pipe(ready), 0);
      holder = fork();
      ASSERT_GE(holder, 0);
      if (holder == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(1);
        for (std::string d = cg.dir; d.size() > 1; d.resize(d.rfind('/'))) {
          const int fd = open(d.c_str(), O_RDONLY | O_DIRECTORY);
          if (fd < 0) continue;
          flock(fd, LOCK_EX | LOCK_NB);
          struct flock range {};
          range.l_type = F_RDLCK;
          range.l_len = 10240;
          fcntl(fd, F_OFD_SETLK, &range);
        }
        (void)!write(ready[1], "x", 1);
        pause();
        _exit(0);
      }
      close(ready[1]);
      char byte = 0;
      ASSERT_EQ(read(ready[0], &byte, 1), 1);
      close(ready[0]);
    }
    // The file comes in as standard input, and the trace goes out, through descriptors
    // opened before /tmp is covered; so does the tool, which a clone under /tmp holds.
    std::string setup = "tool=\"$1\" && exec 3<" + path + " 4>" + trace + " && ";
    if (c.nobody_names) {
      // Each of nobody's files is held locked, as a run that waited on it would show.
      const std::string f = "$d/" + name;
      setup +=
          "exec 6<\"$tool\" && tool=/proc/self/fd/6 && "
          "mount -t tmpfs -o mode=1777 tmpfs /tmp && for d in /dev/shm /tmp; do umask 077 && "
          ": >" +
          f + " && chown 65534:65534 " + f + " && " + "{ ( exec 5<" + f +
          "; /usr/bin/flock 5; exec sleep 30 ) & } && holders=\"$holders $!\" && "
          "while /usr/bin/flock -n " +
          f + " true; do sleep 0.01; done || exit 9; done && ";
    }
    const std::string end = c.nobody_names ? "; kill $holders" : "";
    const std::string strace =
        std::string("/usr/bin/strace -f -qq -o /dev/fd/4") +
        " -E ASAN_OPTIONS=detect_leaks=0 -e trace=fcntl,flock,clock_nanosleep" +
        (c.inject.empty() ? "" : " -e inject=" + c.inject) + " ";
    const long long kills = cg.OomKills();
    const auto start = std::chrono::steady_clock::now();
    const RunResult r =
        WithOwnShare(cg, setup + (traced ? strace : "") + "\"$tool\" -fname /dev/stdin <&3; s=$?" +
                             end + "; exit $s");
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (holder > 0) {
      kill(holder, SIGKILL);
      waitpid(holder, nullptr, 0);
    }
    EXPECT_EQ(r.out, ExpectedReport("/dev/stdin", size, size)) << c.name;
    EXPECT_EQ(r.err, "") << c.name;
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(cg.OomKills(), kills) << c.name;
    if (traced) {
      const std::string calls = Slurp(trace);
      EXPECT_EQ(calls.find("nanosleep("), std::string::npos) << c.name << ": the run waited";
      if (!c.inject.empty()) {
        EXPECT_NE(calls.find("(INJECTED)"), std::string::npos) << c.name;
      }
    }
    std::printf("%s: the run took %.2f s\n", c.name.c_str(), seconds);
  }
}

// Swap forbidden at one level and allowed at another (v2): a file that needs swap is
// refused cleanly whichever level forbids it, and whichever sets the memory limit.
TEST(MemoryCgroup, SwapLimitsCountAtEveryLevel) {
  const std::string meminfo = Slurp("/proc/meminfo");
  const std::size_t at = meminfo.find("SwapFree:");
  if (at == std::string::npos || std::stoll(meminfo.substr(at + 9)) < 256 * 1024LL) {
    GTEST_SKIP() << "less than 256 MiB of free swap";
  }
  TempDir dir;
  const long long size = 150 * kMiB;
  const std::string path = dir.Write("file", std::string(static_cast<std::size_t>(size), 'e'));
  struct Case {
    std::string name;
    std::string parent_max, parent_swap, child_max, child_swap;
  };
  const std::string mib64 = std::to_string(64 * kMiB);
  const std::vector<Case> cases = {
      {"memory limited below, swap forbidden above", "max", "0", mib64, "max"},
      {"memory limited above, swap forbidden below", mib64, "max", "max", "0"},
  };
  for (const Case& c : cases) {
    TestCgroup parent;
    REQUIRE_MEMORY_CGROUP(
        parent, testing_support::Make(parent, "memory", [&](bool v2, const std::string& d) {
          return v2 && testing_support::Put(d + "/memory.max", c.parent_max) &&
                 testing_support::Put(d + "/memory.swap.max", c.parent_swap);
        }));
    ASSERT_TRUE(testing_support::Put(parent.dir + "/cgroup.subtree_control", "+memory"));
    TestCgroup child;
    child.v2 = true;
    ASSERT_EQ(mkdir((parent.dir + "/child").c_str(), 0755), 0);
    child.dir = parent.dir + "/child";
    ASSERT_TRUE(testing_support::Put(child.dir + "/memory.max", c.child_max));
    ASSERT_TRUE(testing_support::Put(child.dir + "/memory.swap.max", c.child_swap));
    const long long kills = parent.OomKills();
    const RunResult r = Shell(child, "exec \"$1\" -fname " + path);
    EXPECT_EQ(r.out, RefusedReport(path)) << c.name;
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(parent.OomKills(), kills) << c.name;
  }
}

// Shell words that start a run of the tool on `path` in the background, under strace,
// that stops holding the lock of its cgroup (at its second fcntl, the first after the
// lock's) for a minute, unless RunTogether ends it first ($holder), and wait until it
// holds it. Its trace goes to `trace`.
std::string StalledHolder(const std::string& path, const std::string& trace) {
  return "{ /usr/bin/strace -qq -o " + trace +
         " -e trace=fcntl -e inject=fcntl:delay_enter=60000000:when=2 \"$1\" -fname " + path +
         " >/dev/null 2>&1 & } && holder=$! && n=0 && until grep -q \"l_len=1}) = 0\" " + trace +
         " 2>/dev/null; do n=$((n+1)); [ $n -lt 500 ] || exit 9; sleep 0.01; done && ";
}

// A run of the same user that holds the lock of their cgroup and does not let it go
// (stopped, say): two runs that start together each wait for it for their 2 s, then go
// on without it, each seeing the other's grant, so that neither is killed. In a mount
// namespace of their own, with a /run of its own, so that the lock held is theirs alone.
TEST(MemoryCgroup, RunsPastALockHeldTooLongEachEndCleanly) {
  if (const std::string why = WhyNoOwnMounts(); !why.empty()) GTEST_SKIP() << why;
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  TempDir dir;
  const long long size = 100 * kMiB;
  const std::string path = dir.Write("a", std::string(static_cast<std::size_t>(size), 'e'));
  const std::string small = dir.Write("small", std::string(2 * kMiB, 'e'));
  const std::string out = (dir.path / "out").string();
  TestCgroup cg;
  REQUIRE_MEMORY_CGROUP(cg, MakeMemoryCgroup(cg, CHUNKCOUNT_SANITIZED ? 296 * kMiB : 160 * kMiB));
  const long long kills = cg.OomKills();
  const Ends e =
      RunTogether(cg, 2, path, size, out,
                  "/usr/bin/strace -f -qq -o " + out +
                      "$i.trace -E ASAN_OPTIONS=detect_leaks=0 -e trace=clock_nanosleep ",
                  "rw", StalledHolder(small, (dir.path / "holder").string()));
  EXPECT_TRUE(e.others.empty()) << e.others.front();
  EXPECT_TRUE(e.held) << "the holder let the lock go before the runs ended";
  for (int i = 1; i <= 2; ++i) {
    EXPECT_NE(Slurp(out + std::to_string(i) + ".trace").find("nanosleep("), std::string::npos)
        << "run " << i << " did not wait for the lock";
  }
  EXPECT_EQ(cg.OomKills(), kills);
}

// Whether a cgroup above `cg`, up to its hierarchy's root, limits memory: where the
// test's own cgroup is limited, the cgroups it makes share that limit and its lock.
bool LimitedAbove(const TestCgroup& cg) {
  const std::string file = cg.v2 ? "/memory.max" : "/memory.limit_in_bytes";
  for (std::string d = cg.dir.substr(0, cg.dir.rfind('/'));
       !d.empty() && access((d + file).c_str(), F_OK) == 0; d.resize(d.rfind('/'))) {
    const std::string text = Slurp(d + file);
    if (!text.empty() && text != "max\n" && std::stoull(text) < (1ULL << 62)) return true;
  }
  return false;
}

// A run stopped while it holds the lock of its own cgroup delays no run limited by
// another: a run of another cgroup never pauses for it.
TEST(MemoryCgroup, AStalledRunDelaysNoRunOfAnotherCgroup) {
  if (const std::string why = WhyNoOwnMounts(); !why.empty()) GTEST_SKIP() << why;
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  TempDir dir;
  const long long size = 20 * kMiB;
  const std::string path = dir.Write("file", std::string(static_cast<std::size_t>(size), 'e'));
  const std::string small = dir.Write("small", std::string(2 * kMiB, 'e'));
  const std::string out = (dir.path / "out").string();
  TestCgroup stalled, runs;
  REQUIRE_MEMORY_CGROUP(stalled, MakeMemoryCgroup(stalled, 1024 * kMiB));
  REQUIRE_MEMORY_CGROUP(runs, MakeMemoryCgroup(runs, kLimit));
  if (LimitedAbove(runs)) GTEST_SKIP() << "the test's own cgroup limits memory, and its lock";
  const long long kills = runs.OomKills();
  // The holder moves to its own cgroup first; the runs stay in theirs.
  const std::string holder =
      "sh -c \"echo \\$\\$ >" + stalled.Procs() + " && exec \\\"\\$0\\\" \\\"\\$@\\\"\" ";
  std::string setup = StalledHolder(small, (dir.path / "holder").string());
  setup.replace(setup.find("/usr/bin/strace"), 0, holder);
  // One run: runs of one cgroup take turns on its lock, and pause for each other.
  const Ends e = RunTogether(runs, 1, path, size, out,
                             "/usr/bin/strace -f -qq -o " + out +
                                 "$i.trace -E "
                                 "ASAN_OPTIONS=detect_leaks=0 -e trace=clock_nanosleep ",
                             "rw", setup);
  EXPECT_EQ(e.reports, 1);
  EXPECT_EQ(Slurp(out + "1.trace").find("nanosleep("), std::string::npos) << "the run paused";
  EXPECT_EQ(runs.OomKills(), kills);
}

// A loop of runs, each its input's size and more than half the limit: each finds the
// memory of the one before free again, as its end gave it back before the loop went on.
// A file is read into the one reservation at its size; standard input grows its buffer
// step by step, the last step past half the limit with the buffer near it.
TEST(MemoryCgroup, LoopOfRunsFindsEachRunsMemoryFree) {
  TempDir dir;
  const long long size = 64 * kMiB, piped = 60 * kMiB;
  const std::string path = dir.Write("file", std::string(static_cast<std::size_t>(size), 'e'));
  struct Case {
    std::string name;
    std::string run;  // one run of the tool, "$1"
    long long size, limit;
  };
  const std::vector<Case> cases = {
      {"a file", "\"$1\" -fname " + path, size, CHUNKCOUNT_SANITIZED ? 200 * kMiB : 140 * kMiB},
      // Grown to 64 MiB: two such buffers and a margin do not fit.
      {"standard input",
       "head -c " + std::to_string(piped) + " /dev/zero | tr \"\\0\" e | \"$1\" -fname /dev/stdin",
       piped, CHUNKCOUNT_SANITIZED ? 160 * kMiB : 100 * kMiB},
  };
  for (const Case& c : cases) {
    if (testing_support::MachineRoom() < static_cast<std::uint64_t>(2 * c.limit)) {
      std::printf("skipped \"%s\": the machine leaves less than twice the limit free\n",
                  c.name.c_str());
      continue;
    }
    TestCgroup cg;
    REQUIRE_MEMORY_CGROUP(cg, MakeMemoryCgroup(cg, c.limit));
    const long long kills = cg.OomKills();
    const RunResult r =
        Shell(cg, "for i in 1 2 3 4 5 6 7 8 9 10; do " + c.run + " | tail -n 1; done");
    std::string want;
    for (int i = 0; i < 10; ++i) want += std::to_string(c.size) + "\n";
    EXPECT_EQ(r.out, want) << c.name;
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(cg.OomKills(), kills) << c.name;
  }
}

// Runs that cannot coordinate: no directory for their share (a read-only /run), lock
// calls refused (a seccomp filter), the share's file that cannot be sized (a full file
// system, a filter). Each takes no more than its share of the room among the runs it
// sees in its cgroup, so that none is killed; the share's file is never left behind.
TEST(MemoryCgroup, RunsThatCannotCoordinateAreNeverKilled) {
  if (const std::string why = WhyNoOwnMounts(); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  const std::string out = (dir.path / "out").string();
  struct Case {
    std::string name;
    std::string run_options;  // of /run
    std::string inject;       // strace's rules
  };
  std::vector<Case> cases = {{"a read-only /run", "ro", ""}};
  if (access("/usr/bin/strace", X_OK) == 0) {
    cases.push_back({"lock calls refused", "rw", "fcntl:error=EPERM"});
    cases.push_back({"the share cannot be sized", "rw",
                     "fallocate:error=ENOSPC -e inject=ftruncate:error=EPERM"});
  }
  struct Load {
    int runs;
    long long size;
  };
  for (const Case& c : cases) {
    // A sanitized run takes memory of its own that no grant covers, even while it waits:
    // fewer of them fit.
    for (const Load load : {Load{8, 100 * kMiB}, Load{CHUNKCOUNT_SANITIZED ? 16 : 64, 20 * kMiB}}) {
      const std::string path =
          dir.Write("file", std::string(static_cast<std::size_t>(load.size), 'e'));
      TestCgroup cg;
      REQUIRE_MEMORY_CGROUP(cg, MakeMemoryCgroup(cg, CHUNKCOUNT_SANITIZED ? 400 * kMiB : kLimit));
      const long long kills = cg.OomKills();
      const std::string prefix =
          c.inject.empty() ? ""
                           : "/usr/bin/strace -f -qq -o /dev/null -E ASAN_OPTIONS=detect_leaks=0 "
                             "-e inject=" +
                                 c.inject + " ";
      const Ends e = RunTogether(cg, load.runs, path, load.size, out, prefix, c.run_options, "");
      const std::string where = c.name + ", " + std::to_string(load.runs) + " runs";
      std::printf("%s: %d reports, %d refused\n", where.c_str(), e.reports, e.refusals);
      EXPECT_TRUE(e.others.empty()) << where << ":\n" << (e.others.empty() ? "" : e.others[0]);
      EXPECT_GT(e.reports, 0) << where;
      EXPECT_EQ(cg.OomKills(), kills) << where;
      if (c.run_options == "rw" && c.inject.starts_with("fallocate")) {
        EXPECT_EQ(e.run, "") << where << ": left in /run";
      }
    }
  }
}

// A limit above the cgroup namespace's root, which a container's own cgroup files do
// not show: v1's memory.stat still gives it, so a file over it is refused cleanly and
// one under it read.
TEST(MemoryCgroup, LimitAboveTheNamespaceRootCounts) {
  if (access("/usr/bin/unshare", X_OK) != 0) GTEST_SKIP() << "/usr/bin/unshare is not installed";
  TestCgroup parent;
  REQUIRE_MEMORY_CGROUP(parent, MakeMemoryCgroup(parent, 100 * kMiB));
  if (parent.v2) {
    GTEST_SKIP() << "v2 shows no limit above a cgroup namespace's root (see docs/linux.md)";
  }
  // The hierarchy's mount point: the highest directory that is still a memory cgroup.
  std::string mount = parent.dir;
  while (access((mount.substr(0, mount.rfind('/')) + "/memory.limit_in_bytes").c_str(), F_OK) ==
         0) {
    mount.resize(mount.rfind('/'));
  }
  TestCgroup child;
  ASSERT_EQ(mkdir((parent.dir + "/child").c_str(), 0755), 0);
  child.dir = parent.dir + "/child";
  TempDir dir;
  const long long big = 200 * kMiB, fits = 20 * kMiB;
  const std::string a = dir.Write("big", std::string(static_cast<std::size_t>(big), 'e'));
  const std::string b = dir.Write("fits", std::string(static_cast<std::size_t>(fits), 'e'));
  const long long kills = parent.OomKills();
  // As a container does: a cgroup namespace at the child, the hierarchy mounted anew.
  const RunResult r = Shell(
      child, "exec /usr/bin/unshare -Cm --propagation private sh -c 'umount " + mount +
                 " && mount -t cgroup -o memory none " + mount +
                 " && grep -q \"^[0-9]*:memory:/$\" " + "/proc/self/cgroup && \"$1\" -fname " + a +
                 " && \"$1\" -fname " + b + "' sh \"$1\"");
  EXPECT_EQ(r.out, RefusedReport(a) + ExpectedReport(b, fits, fits)) << r.err;
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(parent.OomKills(), kills);
}

// Kernel objects count as in use, even those the kernel calls reclaimable, such as
// the dentries of names that were looked up and not found: open files pin theirs, and
// which are pinned cannot be told. A file that fits only once they are freed is
// refused cleanly (v2, which tells them apart; v1 always counted them in use).
TEST(MemoryCgroup, KernelMemoryCountsAsInUse) {
  TempDir dir;
  const long long size = 80 * kMiB;
  const std::string path = dir.Write("file", std::string(static_cast<std::size_t>(size), 'e'));
  TestCgroup cg;
  REQUIRE_MEMORY_CGROUP(cg, MakeMemoryCgroup(cg, 128 * kMiB));
  if (!cg.v2) GTEST_SKIP() << "v1 does not tell reclaimable kernel memory apart";
  // A child in the cgroup looks up names that do not exist until the cgroup holds
  // 60 MiB of reclaimable kernel memory.
  const std::string names = (dir.path / "none").string();
  ASSERT_EQ(mkdir(names.c_str(), 0700), 0);
  const auto reclaimable = [&] {
    std::istringstream s(Slurp(cg.dir + "/memory.stat"));
    for (std::string key; s >> key;) {
      long long n = 0;
      if (s >> n && key == "slab_reclaimable") return n;
    }
    return -1LL;
  };
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!testing_support::Put(cg.Procs(), std::to_string(getpid()))) _exit(2);
    struct stat st {};
    for (long i = 0; i < 4000000; ++i) {
      stat((names + "/" + std::to_string(i)).c_str(), &st);
      if (i % 65536 == 0 && reclaimable() >= 60 * kMiB) _exit(0);
    }
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "could not fill the cgroup with dentries: " << reclaimable() << " bytes reclaimable";
  const long long kills = cg.OomKills();
  const RunResult r = RunTool({"-fname", path}, RunOptions{.cgroup_procs = cg.Procs()});
  EXPECT_EQ(r.out, RefusedReport(path));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(cg.OomKills(), kills);
}

// Whether the machine has `mib` MiB of free swap, for the tests that need it.
bool FreeSwap(long long mib) {
  const std::string meminfo = Slurp("/proc/meminfo");
  const std::size_t at = meminfo.find("SwapFree:");
  return at != std::string::npos && std::stoll(meminfo.substr(at + 9)) >= mib * 1024;
}

// A v2 cgroup `name` below `parent.dir`, with each of `files` written, that `cg` owns.
void MakeChild(const TestCgroup& parent, TestCgroup& cg, const std::string& name,
               const std::vector<std::pair<std::string, std::string>>& files) {
  cg.v2 = true;
  cg.dir = parent.dir + "/" + name;
  ASSERT_EQ(mkdir(cg.dir.c_str(), 0755), 0) << cg.dir;
  for (const auto& [file, text] : files) {
    ASSERT_TRUE(testing_support::Put(cg.dir + "/" + file, text)) << cg.dir << "/" << file;
  }
}

// A v2 cgroup limited to `max` bytes of memory and `swap` of swap.
std::string MakeSwapCgroup(TestCgroup& cg, long long max, long long swap) {
  return testing_support::Make(cg, "memory", [&](bool v2, const std::string& d) {
    return v2 && testing_support::Put(d + "/memory.max", std::to_string(max)) &&
           testing_support::Put(d + "/memory.swap.max", std::to_string(swap));
  });
}

// Swap is shared by runs at once as memory is (v2): three runs of 80 MiB where 64 MiB
// of memory and 128 MiB of swap hold two; one is refused, none is killed.
TEST(MemoryCgroup, SwapSharedByRunsAtOnceRefusesOne) {
  if (!FreeSwap(256)) GTEST_SKIP() << "less than 256 MiB of free swap";
  if (const std::string why = WhyNoOwnMounts(); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  const long long size = 80 * kMiB;
  const std::string path = dir.Write("file", std::string(static_cast<std::size_t>(size), 'e'));
  TestCgroup cg;
  REQUIRE_MEMORY_CGROUP(cg, MakeSwapCgroup(cg, 64 * kMiB, 128 * kMiB));
  if (!cg.v2) GTEST_SKIP() << "v1 limits memory and swap together";
  const long long kills = cg.OomKills();
  const Ends e = RunTogether(cg, 3, path, size, (dir.path / "out").string());
  EXPECT_TRUE(e.others.empty()) << e.others.front();
  EXPECT_GE(e.refusals, 1);
  EXPECT_EQ(cg.OomKills(), kills);
}

// Past memory.swap.high the kernel throttles a run rather than fail it, for as long as
// it swaps: a file that needs more swap than that is refused at once (v2).
TEST(MemoryCgroup, SwapHighBoundsSwap) {
  if (!FreeSwap(256)) GTEST_SKIP() << "less than 256 MiB of free swap";
  TempDir dir;
  const long long size = 150 * kMiB;
  const std::string path = dir.Write("file", std::string(static_cast<std::size_t>(size), 'e'));
  TestCgroup cg;
  REQUIRE_MEMORY_CGROUP(cg, MakeSwapCgroup(cg, 64 * kMiB, 1024 * kMiB));
  if (!cg.v2) GTEST_SKIP() << "v1 has no swap.high";
  ASSERT_TRUE(testing_support::Put(cg.dir + "/memory.swap.high", std::to_string(16 * kMiB)));
  const long long kills = cg.OomKills();
  const RunResult r = RunTool({"-fname", path}, RunOptions{.cgroup_procs = cg.Procs()});
  EXPECT_EQ(r.out, RefusedReport(path));
  EXPECT_EQ(cg.OomKills(), kills);
}

// Reclaim on behalf of a limit passes over what a child's memory.min protects, page
// cache too (v2): with a sibling's or the run's own cgroup holding 200 MiB of page cache
// under memory.min in a 256 MiB parent, a 100 MiB file is refused, never killed.
TEST(MemoryCgroup, MemoryMinKeepsPageCacheFromTheRoom) {
  TempDir dir;
  const long long size = 100 * kMiB;
  const std::string path = dir.Write("file", std::string(static_cast<std::size_t>(size), 'e'));
  const std::string cache = (dir.path / "cache").string();
  for (const bool own : {false, true}) {
    const std::string name = own ? "the run's own cgroup" : "a sibling";
    TestCgroup parent;
    REQUIRE_MEMORY_CGROUP(parent, MakeMemoryCgroup(parent, 256 * kMiB));
    if (!parent.v2) GTEST_SKIP() << "v1 has no memory.min";
    ASSERT_TRUE(testing_support::Put(parent.dir + "/cgroup.subtree_control", "+memory"));
    TestCgroup holder, runner;
    MakeChild(parent, holder, "holder", {{"memory.min", std::to_string(256 * kMiB)}});
    if (own) {
      runner.v2 = true;
      runner.dir = holder.dir;
    } else {
      MakeChild(parent, runner, "runner", {});
    }
    // The page cache is charged where the file is written.
    const RunResult w = Shell(
        holder, "head -c " + std::to_string(200 * kMiB) + " /dev/zero > " + cache + " && sync");
    ASSERT_EQ(w.status, 0) << w.err;
    const long long kills = parent.OomKills();
    const RunResult r = Shell(runner, "exec \"$1\" -fname " + path);
    EXPECT_EQ(r.out, RefusedReport(path)) << name;
    EXPECT_EQ(r.status, 0) << name;
    EXPECT_EQ(parent.OomKills(), kills) << name;
    std::filesystem::remove(cache);
    if (own) runner.dir.clear();
  }
}

// Shell words that wait until the shell command `condition` succeeds, for at most
// `tries` hundredths of a second, and then run `out_of_time`: by default, fail the
// script.
std::string Until(const std::string& condition, int tries = 3000,
                  const std::string& out_of_time = "exit 9") {
  return "n=0 && until " + condition + "; do n=$((n+1)); [ $n -lt " + std::to_string(tries) +
         " ] || " + out_of_time + "; sleep 0.01; done && ";
}

// Whether the first page of the file at `path` is in memory, its page cache dropped
// first: a file system that keeps what is written there (tmpfs) holds it whatever
// O_DIRECT said. Asked of a mapping that is never touched, so that no read-ahead starts.
bool FirstPageCached(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  const long page = sysconf(_SC_PAGESIZE);
  void* map = mmap(nullptr, static_cast<std::size_t>(page), PROT_READ, MAP_SHARED, fd, 0);
  close(fd);
  if (map == MAP_FAILED) return false;
  unsigned char in = 0;
  const bool cached = mincore(map, static_cast<std::size_t>(page), &in) == 0 && (in & 1) != 0;
  munmap(map, static_cast<std::size_t>(page));
  return cached;
}

// A run held on a read while another run of the cgroup reads the room: the first run's
// buffer is in the cgroup's usage and in no entry of the share, so that the other run
// counts it once. A file that fits beside it is read, one that does not is refused, and
// neither run waits for the other. The buffers: one grown past the size its file
// reported, held on its first read after the growth; a file read from disk, whose
// buffer is touched before any byte is read into it, held on its first read, by read(2)
// and by positioned reads; and a cached file read in two parts near the limit, whose
// buffer each reader touches before either reads, held on each part's first read.
TEST(MemoryCgroup, RunsBesideAChargedBufferCountItOnce) {
  if (const std::string why = WhyNoOwnMounts(); !why.empty()) GTEST_SKIP() << why;
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  TempDir dir;
  const std::string marks = dir.path.string();
  struct Case {
    std::string name;
    bool cold;             // written past the page cache; else cached, and grown
    long long size, read;  // the file's size, and how much the run reads
    int held;              // the read held: of read(2) calls, or of pread64 ones in parts
    bool parts;
    long long limit;
    long long other;  // the other run's file
    bool fits;
    int readers;  // the reads held from `held` on, one each: the readers of the parts
  };
  // Grown: read in parts into 32 MiB, then grown to 40 MiB, which doubles the buffer.
  // Beside its 64 MiB in 160 MiB the other run's 70 MiB needs 76 MiB with the margin,
  // which fits, and 100 MiB needs 106, which fits only beside a buffer charged in half.
  // Cold, in 64 MiB: a buffer of 14 MiB (12 MiB read in one part) leaves room for 36 MiB
  // (42 with the margin) only where it counts once, and for 50 MiB only where it does
  // not count; one of 22 MiB (20 MiB, the parts' read) for 30 and 40 MiB alike.
  // In two parts, in 44 MiB: a buffer of 22 MiB leaves too little room for the file's
  // page cache besides, so it is charged first, by both readers; it leaves room for
  // 8 MiB (14 with the margin), and for 20 MiB only where a part of it does not count.
  const std::vector<Case> cases = {
      {"beside a grown buffer, a file that fits", false, 31 * kMiB, 40 * kMiB, 2, false, 160 * kMiB,
       70 * kMiB, true, 1},
      {"beside a grown buffer, a file that does not", false, 31 * kMiB, 40 * kMiB, 2, false,
       160 * kMiB, 100 * kMiB, false, 1},
      {"beside a cold file's buffer, a file that fits", true, 12 * kMiB, 12 * kMiB, 1, false,
       64 * kMiB, 36 * kMiB, true, 1},
      {"beside a cold file's buffer, a file that does not", true, 12 * kMiB, 12 * kMiB, 1, false,
       64 * kMiB, 50 * kMiB, false, 1},
      {"beside a cold file's buffer read by positioned reads, a file that fits", true, 20 * kMiB,
       20 * kMiB, 1, true, 64 * kMiB, 30 * kMiB, true, 1},
      {"beside a cold file's buffer read by positioned reads, a file that does not", true,
       20 * kMiB, 20 * kMiB, 1, true, 64 * kMiB, 40 * kMiB, false, 1},
      {"beside a buffer read in two parts, a file that fits", false, 20 * kMiB, 20 * kMiB, 1, true,
       44 * kMiB, 8 * kMiB, true, 2},
      {"beside a buffer read in two parts, a file that does not", false, 20 * kMiB, 20 * kMiB, 1,
       true, 44 * kMiB, 20 * kMiB, false, 2},
  };
  cpu_set_t own;
  const bool two_readers = sched_getaffinity(0, sizeof own, &own) == 0 && CPU_COUNT(&own) >= 2;
  if (testing_support::MachineRoom() < static_cast<std::uint64_t>(320 * kMiB)) {
    GTEST_SKIP() << "the machine leaves less than twice the cgroups' limit free: the room the "
                    "runs see would not be the cgroup's";
  }
  for (const Case& c : cases) {
    if (c.readers > 1 && !two_readers) {
      std::printf("skipped \"%s\": one processor reads a file in one part\n", c.name.c_str());
      continue;
    }
    const std::string path =
        c.cold ? WriteUncached(dir, "first", static_cast<std::size_t>(c.size))
               : dir.Write("first", std::string(static_cast<std::size_t>(c.size), 'e'));
    if (c.cold && (path.empty() || FirstPageCached(path))) {
      std::printf("skipped \"%s\": %s\n", c.name.c_str(),
                  path.empty() ? "the file system refuses direct writes"
                               : "the file system keeps written files in memory");
      continue;
    }
    const std::string other =
        dir.Write("other", std::string(static_cast<std::size_t>(c.other), 'e'));
    // Every held read is waited for, since the last part to come to its read may be the
    // one that tells the check the buffer is charged; the later parts' for 2 s, after
    // which the file is taken as read in fewer parts (a CPU quota), and the row skipped.
    std::string wait_held, release = ":";
    std::vector<int> held_reads;
    const std::string fewer = marks + "/fewer";
    std::filesystem::remove(fewer);
    for (int n = c.held; n < c.held + c.readers; ++n) {
      held_reads.push_back(n);
      const std::string held_mark = marks + "/held" + std::to_string(n);
      const std::string released = marks + "/released" + std::to_string(n);
      std::filesystem::remove(held_mark);
      std::filesystem::remove(released);
      const std::string is_held = "[ -e " + held_mark + " ]";
      wait_held += n == c.held ? Until(is_held)
                               : Until(is_held, 200, "break") + "{ " + is_held + " || : >" + fewer +
                                     "; } && ";
      release += " && : >" + released;
    }
    TestCgroup cg;
    REQUIRE_MEMORY_CGROUP(cg, MakeMemoryCgroup(cg, c.limit));
    testing_support::HeldReads held(path, static_cast<std::size_t>(c.read - c.size), held_reads,
                                    marks, c.parts);
    if (!held.WhyNot().empty()) GTEST_SKIP() << held.WhyNot();
    const long long kills = cg.OomKills();
    const std::string out = marks + "/out";
    const RunResult r = WithOwnShare(
        cg, "\"$1\" -fname " + path + " >" + out + "1 2>&1 & run=$! && " + wait_held +
                "if [ ! -e " + fewer + " ]; then /usr/bin/strace -f -qq -o " + out +
                "2.trace -E ASAN_OPTIONS=detect_leaks=0 -e trace=clock_nanosleep \"$1\" -fname " +
                other + " >" + out + "2 2>&1; fi; " + release + " && wait $run");
    if (std::filesystem::exists(fewer)) {
      std::printf("skipped \"%s\": the file was read in fewer parts than processors\n",
                  c.name.c_str());
      std::filesystem::remove(path);
      continue;
    }
    EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
    EXPECT_EQ(Slurp(out + "1"), ExpectedReport(path, c.read, c.read)) << c.name;
    const std::string got = Slurp(out + "2");
    const std::string report = ExpectedReport(other, c.other, c.other);
    if (CHUNKCOUNT_SANITIZED) {
      // A sanitizer's own memory is in no margin: either end is clean.
      EXPECT_TRUE(got == report || got == RefusedReport(other)) << c.name << ":\n" << got;
    } else {
      EXPECT_EQ(got, c.fits ? report : RefusedReport(other)) << c.name;
    }
    EXPECT_EQ(Slurp(out + "2.trace").find("nanosleep("), std::string::npos)
        << c.name << ": the other run waited:\n"
        << Slurp(out + "2.trace");
    EXPECT_EQ(cg.OomKills(), kills) << c.name;
    std::filesystem::remove(path);
  }
}

// A file that grew past the size it reported, whose run finds its buffer full while a
// stalled run holds the lock of their cgroup: while it waits for the lock to grow the
// buffer, what it filled is in the cgroup's usage, and its first grant no longer in the
// share, where runs that read the room meanwhile would count it twice. The run stops at
// its first pause, in that wait, for the share to be read; its first read is held until
// its first grant is entered and the holder has the lock.
TEST(MemoryCgroup, AFullBufferWaitingToGrowLeavesNoEntry) {
  if (const std::string why = WhyNoOwnMounts(); !why.empty()) GTEST_SKIP() << why;
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  TempDir dir;
  const std::string marks = dir.path.string();
  // Into a buffer of 4 MiB, which the grown file overfills.
  const long long size = 3 * kMiB, grown = 5 * kMiB;
  const std::string path = dir.Write("grows", std::string(static_cast<std::size_t>(size), 'e'));
  const std::string small = dir.Write("small", std::string(2 * kMiB, 'e'));
  TestCgroup cg;
  REQUIRE_MEMORY_CGROUP(cg, MakeMemoryCgroup(cg, kLimit));
  testing_support::HeldReads held(path, static_cast<std::size_t>(grown - size), {1}, marks);
  if (!held.WhyNot().empty()) GTEST_SKIP() << held.WhyNot();
  const long long kills = cg.OomKills();
  const std::string trace = marks + "/trace", out = marks + "/out";
  const RunResult r = WithOwnShare(
      cg, "/usr/bin/strace -qq -o " + trace +
              " -E ASAN_OPTIONS=detect_leaks=0 -e trace=clock_nanosleep "
              "-e inject=clock_nanosleep:signal=SIGSTOP:when=1 sh -c \"echo \\$\\$ >" +
              marks + "/pid && exec \\\"\\$0\\\" -fname " + path + "\" \"$1\" >" + out +
              " 2>&1 & run=$! && " + Until("[ -e " + marks + "/held1 ]") +
              StalledHolder(small, marks + "/holder") + "trap \"kill -9 $holder\" EXIT && : >" +
              marks + "/released1 && " + Until("grep -q \"stopped by SIGSTOP\" " + trace) +
              "cat /run/* | tr -d \"\\000\" | wc -c >" + marks + "/entries && kill -CONT $(cat " +
              marks + "/pid) && wait $run");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Slurp(out), ExpectedReport(path, grown, grown));
  const std::string entries = Slurp(marks + "/entries");
  ASSERT_FALSE(entries.empty()) << "the share was not read";
  EXPECT_EQ(std::stoll(entries), 0) << "bytes of entries in the share while the run waited";
  EXPECT_EQ(cg.OomKills(), kills);
}

// How many threads the tool starts on `path`, counted by strace, inside `procs` if set.
int ThreadsStarted(const std::string& path, const std::string& procs) {
  TempDir dir;
  const std::string log = (dir.path / "log").string();
  const RunResult r =
      // LeakSanitizer cannot work under ptrace; it is off for these runs.
      RunTool({"-f", "-qq", "-o", log, "-e", "trace=clone,clone3", "-E",
               "ASAN_OPTIONS=detect_leaks=0", ToolPath(), "-fname", path},
              RunOptions{.exe = "/usr/bin/strace", .cgroup_procs = procs});
  if (r.status != 0) return -1;
  // One line per call, whether whole or "<unfinished ...>".
  std::istringstream s(Slurp(log));
  int n = 0;
  for (std::string line; std::getline(s, line);) {
    const std::size_t call = line.find_first_not_of("0123456789 ");
    n += call != std::string::npos &&
         (line.compare(call, 6, "clone(") == 0 || line.compare(call, 7, "clone3(") == 0);
  }
  return n;
}

TEST(CpuCgroup, ParallelReadStartsNoMoreReadersThanTheQuota) {
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  if (testing_support::Emulated()) {
    GTEST_SKIP() << "an emulator starts threads of its own, which the count would include";
  }
  // The parallel read uses up to 8 readers, one per 8 MiB, and no more than the
  // processors it may run on.
  cpu_set_t set;
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  const int readers = std::min(8, CPU_COUNT(&set));
  if (readers <= 2) GTEST_SKIP() << "a 2-processor quota changes nothing on this machine";
  TestCgroup cg;
  if (const std::string why = MakeCpuCgroup(cg, 2); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  const std::string path = dir.Write("parts", std::string(64 * kMiB, 'e'));
  const int free = ThreadsStarted(path, "");
  const int capped = ThreadsStarted(path, cg.Procs());
  ASSERT_GT(free, 0);
  // Readers are part 0 on the calling thread plus one thread per other part.
  EXPECT_EQ(free - capped, readers - 2)
      << free << " threads without the quota, " << capped << " with it";
}

}  // namespace
