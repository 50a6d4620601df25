// The built binary inside memory and CPU cgroups that each test makes and removes:
// reads that do not fit a memory limit fail with the clean error line instead of
// being killed, reads that fit give the full report, and the parallel read starts
// no more threads than a CPU quota has processors. Needs root; skips otherwise.
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/run_tool.h"
#include "tests/temp_dir.h"
#include "tests/test_cgroup.h"

namespace {

using testing_support::ExpectedReport;
using testing_support::kMiB;
using testing_support::MakeCpuCgroup;
using testing_support::MakeMemoryCgroup;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::RunTool;
using testing_support::Shell;
using testing_support::Slurp;
using testing_support::TempDir;
using testing_support::TestCgroup;
using testing_support::ToolPath;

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
    EXPECT_EQ(r.out,
              "Attempting to read " + c.path + "\nread " + c.path + ": cannot allocate memory\n");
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
  const std::vector<Case> cases = {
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
