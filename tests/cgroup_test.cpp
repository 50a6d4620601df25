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

namespace {

using testing_support::ExpectedReport;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::RunTool;
using testing_support::TempDir;
using testing_support::ToolPath;

constexpr long long kMiB = 1LL << 20;
constexpr long long kLimit = 256 * kMiB;

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Put(const std::string& path, const std::string& text) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

std::vector<std::string> Fields(const std::string& line, char sep) {
  std::vector<std::string> out;
  std::stringstream s(line);
  for (std::string f; std::getline(s, f, sep);) out.push_back(f);
  return out;
}

// Where a hierarchy carrying `controller` is mounted, with this process's cgroup in it.
struct Hierarchy {
  bool v2;
  std::string mount;
  std::string own;  // this process's cgroup, relative to the mount
};

std::vector<Hierarchy> Hierarchies(const std::string& controller) {
  std::string v1_path, v2_path;
  std::istringstream cg(Slurp("/proc/self/cgroup"));
  for (std::string line; std::getline(cg, line);) {
    const std::vector<std::string> f = Fields(line, ':');
    if (f.size() < 3) continue;
    if (f[0] == "0") v2_path = f[2];
    for (const std::string& c : Fields(f[1], ',')) {
      if (c == controller) v1_path = f[2];
    }
  }
  std::vector<Hierarchy> out;
  std::istringstream mi(Slurp("/proc/self/mountinfo"));
  for (std::string line; std::getline(mi, line);) {
    const std::vector<std::string> f = Fields(line, ' ');
    const auto dash = std::find(f.begin(), f.end(), "-");
    if (f.size() < 5 || f[3] != "/" || f.end() - dash < 4) continue;
    const std::string& type = dash[1];
    if (type == "cgroup" && !v1_path.empty()) {
      for (const std::string& o : Fields(dash[3], ',')) {
        if (o == controller) out.push_back({false, f[4], v1_path});
      }
    } else if (type == "cgroup2" && !v2_path.empty()) {
      const std::vector<std::string> available =
          Fields(Fields(Slurp(f[4] + "/cgroup.controllers"), '\n').front(), ' ');
      if (std::find(available.begin(), available.end(), controller) != available.end()) {
        out.push_back({true, f[4], v2_path});
      }
    }
  }
  return out;
}

// A cgroup made for one test, with a unique name, and removed at the end.
struct TestCgroup {
  bool v2 = false;
  std::string dir;

  TestCgroup() = default;
  TestCgroup(const TestCgroup&) = delete;
  TestCgroup& operator=(const TestCgroup&) = delete;
  ~TestCgroup() {
    if (dir.empty()) return;
    // The processes in it have been waited for; a dying one may still hold it briefly.
    for (int i = 0; i < 100 && rmdir(dir.c_str()) != 0 && errno == EBUSY; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  std::string Procs() const { return dir + "/cgroup.procs"; }

  // The number of processes the kernel's out-of-memory killer has killed in it.
  long long OomKills() const {
    std::istringstream s(Slurp(dir + (v2 ? "/memory.events" : "/memory.oom_control")));
    for (std::string key; s >> key;) {
      long long n = 0;
      if (s >> n && key == "oom_kill") return n;
    }
    return -1;
  }
};

int counter = 0;

// Makes a cgroup of `controller` set up by `setup` (v2, dir) as a child of this
// process's own where it can, else under the hierarchy's root. Returns why not, when
// no cgroup could be made.
std::string Make(TestCgroup& cg, const std::string& controller,
                 const std::function<bool(bool, const std::string&)>& setup) {
  if (geteuid() != 0) return "cgroups need root";
  const std::string name =
      "/chunkcount-test-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
  std::string why = "no " + controller + " cgroup hierarchy is mounted";
  for (const Hierarchy& h : Hierarchies(controller)) {
    for (const std::string& parent : {h.mount + (h.own == "/" ? "" : h.own), h.mount}) {
      if (h.v2) Put(parent + "/cgroup.subtree_control", "+" + controller);
      const std::string dir = parent + name;
      if (mkdir(dir.c_str(), 0755) != 0) {
        why = "mkdir " + dir + " failed";
        continue;
      }
      if (setup(h.v2, dir)) {
        cg.v2 = h.v2;
        cg.dir = dir;
        return "";
      }
      rmdir(dir.c_str());
      why = "cannot set up " + dir;
    }
  }
  return why;
}

// A memory cgroup limited to kLimit, swap included, so that swap cannot stretch it.
std::string MakeMemoryCgroup(TestCgroup& cg) {
  return Make(cg, "memory", [](bool v2, const std::string& dir) {
    const std::string limit = std::to_string(kLimit);
    if (v2) {
      if (access((dir + "/memory.max").c_str(), F_OK) != 0) return false;
      Put(dir + "/memory.swap.max", "0");
      return Put(dir + "/memory.max", limit);
    }
    if (!Put(dir + "/memory.limit_in_bytes", limit)) return false;
    Put(dir + "/memory.memsw.limit_in_bytes", limit);  // where swap is accounted
    return true;
  });
}

// ThreadSanitizer's shadow memory, a few times what the tool itself touches, is charged
// to the cgroup too and is in no budget. (AddressSanitizer's stays small here.)
using testing_support::kThreadSanitizer;

#define REQUIRE_CGROUP(cg, make)                                                             \
  if (kThreadSanitizer) GTEST_SKIP() << "ThreadSanitizer's shadow memory is not budgeted";   \
  if (testing_support::Emulated())                                                           \
    GTEST_SKIP() << "an emulator's own memory is charged to the cgroup and is not budgeted"; \
  if (const std::string why = make(cg); !why.empty()) GTEST_SKIP() << why

// Runs `script` with /bin/sh inside `cg`; "$1" in it is the built binary.
RunResult Shell(const TestCgroup& cg, const std::string& script) {
  return RunTool({"-c", script, "sh", ToolPath()},
                 RunOptions{.exe = "/bin/sh", .cgroup_procs = cg.Procs()});
}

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
    REQUIRE_CGROUP(cg, MakeMemoryCgroup);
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
    REQUIRE_CGROUP(cg, MakeMemoryCgroup);
    const long long kills = cg.OomKills();
    const RunResult r = Shell(cg, c.script);
    EXPECT_EQ(r.out, c.want) << c.name;
    EXPECT_EQ(r.err, "") << c.name;
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(cg.OomKills(), kills) << c.name;
  }
}

// A CPU cgroup with a quota of `cpus` processors.
std::string MakeCpuCgroup(TestCgroup& cg, int cpus) {
  return Make(cg, "cpu", [cpus](bool v2, const std::string& dir) {
    const std::string quota = std::to_string(cpus * 100000);
    if (v2) return Put(dir + "/cpu.max", quota + " 100000");
    return Put(dir + "/cpu.cfs_period_us", "100000") && Put(dir + "/cpu.cfs_quota_us", quota);
  });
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
