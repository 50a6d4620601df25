// The built binary under faults from outside: failing system calls injected with
// strace, address-space limits, files that change while they are read, huge sparse
// files, unwritable standard error, and many runs at once.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tests/fifo.h"
#include "tests/machine_room.h"
#include "tests/run_tool.h"
#include "tests/temp_dir.h"

namespace {

using testing_support::ExpectedReport;
using testing_support::FeedFifo;
using testing_support::MachineRoom;
using testing_support::Output;
using testing_support::RefusedReport;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::RunTool;
using testing_support::TempDir;
using testing_support::ToolPath;

std::string Sample() { return std::string(CHUNKCOUNT_SOURCE_DIR) + "/sample.txt"; }

// The report for `n` bytes that are all counted.
std::string AllCountedReport(const std::string& path, long long n) {
  return ExpectedReport(path, n, n);
}

std::string StracePath() {
  for (const char* p : {"/usr/bin/strace", "/bin/strace"}) {
    if (access(p, X_OK) == 0) return p;
  }
  return "";
}

// Runs the tool under strace with `inject` rules applied to system calls on `path`
// (or to every call when `path` is empty). strace's trace goes to `log`.
RunResult UnderStrace(const std::vector<std::string>& inject, const std::string& path,
                      const std::vector<std::string>& args, const std::string& log = "/dev/null",
                      RunOptions opt = {}) {
  // LeakSanitizer cannot work under ptrace; the other checks still do.
  std::vector<std::string> argv = {"-f", "-qq", "-o",
                                   log,  "-E",  "ASAN_OPTIONS=detect_leaks=0:halt_on_error=1"};
  if (!path.empty()) argv.insert(argv.end(), {"-P", path});
  for (const auto& rule : inject) argv.insert(argv.end(), {"-e", "inject=" + rule});
  const std::vector<std::string> tool = testing_support::ToolCommand();
  argv.insert(argv.end(), tool.begin(), tool.end());
  argv.insert(argv.end(), args.begin(), args.end());
  opt.exe = StracePath();
  return RunTool(argv, opt);
}

#define REQUIRE_STRACE() \
  if (StracePath().empty()) GTEST_SKIP() << "strace is not installed"

std::string Filled(std::size_t n, char c) { return std::string(n, c); }

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// A seccomp filter that kills the process at a system call it does not know, as
// sandboxes set: where one applies, the tool makes no call newer than reading files
// (statmount, 457 on every architecture, finds cgroup mounts where no filter applies),
// and a file that the memory check looks at reads as without the filter.
TEST(Faults, ASeccompFilterThatKillsNewCallsKillsNoRun) {
  if (testing_support::Emulated()) GTEST_SKIP() << "an emulator's own system calls meet the filter";
  TempDir dir;
  const std::string path = dir.Write("two", std::string(std::size_t{2} << 20, 'e'));
  RunOptions opt;
  opt.seccomp_kill = 457;
  const RunResult r = RunTool({"-fname", path}, opt);
  EXPECT_EQ(r.signal, 0) << r.err;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, AllCountedReport(path, std::int64_t{2} << 20));
}

TEST(Faults, InterruptedReadsAreRetried) {
  REQUIRE_STRACE();
  TempDir dir;
  // Large enough for the parallel read, whose calls are pread64.
  const std::string big = dir.Write("big", Filled((std::size_t{20} << 20) + 3, '\xc8'));
  const std::vector<std::vector<std::string>> rules = {
      {"read:error=EINTR:when=1+2", "pread64:error=EINTR:when=1+2"},      // every other call
      {"read:error=EINTR:when=1..20", "pread64:error=EINTR:when=1..20"},  // a burst
  };
  for (const auto& rule : rules) {
    const RunResult small = UnderStrace(rule, Sample(), {"-fname", Sample()});
    EXPECT_EQ(small.out, ExpectedReport(Sample(), 25, 15)) << rule[0];
    EXPECT_EQ(small.err, "");
    EXPECT_EQ(small.status, 0);
    const RunResult large = UnderStrace(rule, big, {"-fname", big});
    EXPECT_EQ(large.out, AllCountedReport(big, (20LL << 20) + 3)) << rule[0];
    EXPECT_EQ(large.status, 0);
  }
}

TEST(Faults, FailedFirstReadIsReported) {
  REQUIRE_STRACE();
  TempDir dir;
  const std::string big = dir.Write("big", Filled(std::size_t{20} << 20, 'x'));
  for (const std::string& path : {Sample(), big}) {
    const RunResult r =
        UnderStrace({"read:error=EIO:when=1", "pread64:error=EIO:when=1"}, path, {"-fname", path});
    EXPECT_EQ(r.out, "Attempting to read " + path + "\nread " + path + ": input/output error\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

TEST(Faults, RefusedThreadsStillGiveTheFullReport) {
  REQUIRE_STRACE();
  if (CHUNKCOUNT_SANITIZED) GTEST_SKIP() << "sanitizer runtimes need threads of their own";
  if (testing_support::Emulated()) GTEST_SKIP() << "a refused clone kills qemu-user itself";
  TempDir dir;
  // Above the size whose stage runs its workers as coroutines, so that the stage
  // starts threads too.
  const std::string big = dir.Write("big", Filled((std::size_t{40} << 20) + 7, 'z'));
  for (const std::string when : {"", ":when=3+"}) {  // every thread; all but the first two
    const std::vector<std::string> rule = {"clone3:error=EAGAIN" + when,
                                           "clone:error=EAGAIN" + when};
    const RunResult small = UnderStrace(rule, "", {"-fname", Sample()});
    EXPECT_EQ(small.out, ExpectedReport(Sample(), 25, 15)) << when;
    EXPECT_EQ(small.err, "") << when;
    EXPECT_EQ(small.status, 0) << when;
    const RunResult large = UnderStrace(rule, "", {"-fname", big});
    EXPECT_EQ(large.out, AllCountedReport(big, (40LL << 20) + 7)) << when;
    EXPECT_EQ(large.err, "") << when;
    EXPECT_EQ(large.status, 0) << when;
  }
}

TEST(Faults, StreamLargerThanTheAddressSpaceIsAReadError) {
  if (CHUNKCOUNT_SANITIZED) GTEST_SKIP() << "address-space limits do not apply to sanitized builds";
  if (testing_support::Emulated()) GTEST_SKIP() << "qemu-user ignores the guest's RLIMIT_AS";
  TempDir dir;
  const std::string fifo = (dir.path / "fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A gibibyte in all; the writer stops when the tool gives up and closes its end.
  bool fed = false;
  std::thread writer([&] { fed = FeedFifo(fifo, std::string(1 << 20, 'q'), 1024); });
  const RunResult r = RunTool({"-fname", fifo}, RunOptions{.address_space = 256L << 20});
  writer.join();
  EXPECT_TRUE(fed) << "the tool never opened the FIFO";
  EXPECT_EQ(r.out, RefusedReport(fifo));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// Sparse files past 2 GiB and 4 GiB, with counted bytes on both sides of each
// boundary. A 64-bit build counts them exactly; a 32-bit one counts the file past
// 2 GiB and reports the file past 4 GiB as too large for its address space.
TEST(Faults, SparseFilesBeyondTwoAndFourGigabytes) {
  // The other builds cover the read and the counts past 4 GiB.
  if (testing_support::kThreadSanitizer) {
    GTEST_SKIP() << "ThreadSanitizer would need about 20 GB for a 4 GiB buffer";
  }
  constexpr bool k32Bit = sizeof(std::size_t) < 8;
  struct Case {
    long long size;
    bool fits;
  };
  std::vector<Case> cases = {{(1LL << 32) + (1LL << 20) + 3, !k32Bit}};
  // Only a 32-bit build needs the smaller file to cross its 2 GiB limits.
  if (k32Bit) cases.push_back({(1LL << 31) + (1LL << 20) + 3, true});
  std::pair<long long, std::uint64_t> short_of{0, 0};  // a size refused, and the room then
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = (dir.path / "sparse").string();
    long long above = 0;
    {
      const int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0600);
      ASSERT_GE(fd, 0);
      for (const long long off : {(1LL << 31) - 1, 1LL << 31, 1LL << 32, c.size - 1}) {
        if (off >= c.size) continue;
        ASSERT_EQ(pwrite(fd, "\xff", 1, static_cast<off_t>(off)), 1);
        ++above;
      }
      close(fd);
    }
    // Whether the file fits depends on the machine's free memory as well: the clean
    // refusal is the right outcome where the room, read before or after the run, is
    // short of the buffer with a margin wider than the tool's own, and only there.
    const std::uint64_t before = MachineRoom();
    const RunResult r = RunTool({"-fname", path});
    const std::uint64_t room = std::min(before, MachineRoom());
    const auto need = static_cast<std::uint64_t>(c.size + c.size / 64 + (256LL << 20));
    if (c.fits && room < need && r.out == RefusedReport(path)) {
      EXPECT_EQ(r.err, "") << c.size;
      EXPECT_EQ(r.status, 0) << c.size;
      if (!testing::Test::HasFailure()) short_of = {c.size, room};
      continue;
    }
    if (c.fits) {
      EXPECT_EQ(r.out, ExpectedReport(path, c.size, above)) << c.size << ", room " << room;
    } else {
      EXPECT_EQ(r.out, RefusedReport(path));
    }
    EXPECT_EQ(r.err, "") << c.size;
    EXPECT_EQ(r.status, 0) << c.size;
  }
  if (short_of.first != 0) {
    GTEST_SKIP() << "refused, rightly: " << (short_of.first >> 20) << " MiB do not fit in the "
                 << (short_of.second >> 20) << " MiB this machine has free, so the report "
                 << "of a file that large was not checked";
  }
}

// Each call or flag newer than the oldest kernel the tool supports has a fallback: the
// error that kernel gives is injected, and the run must still give the full report.
// strace's log shows that each injection happened, so no row passes untested.
TEST(Faults, OlderKernelsErrorsTakeTheFallbacks) {
  REQUIRE_STRACE();
  if (testing_support::Emulated()) {
    GTEST_SKIP() << "the emulator, not the tool, would meet the injected errors";
  }
  if (CHUNKCOUNT_SANITIZED) GTEST_SKIP() << "sanitizer runtimes make these calls themselves";
  TempDir dir;
  const long long size = (40LL << 20) + 5;  // read in parallel parts
  const std::string file = dir.Write("file", Filled(static_cast<std::size_t>(size), 'z'));
  const std::string piped = Filled((3 << 20) + 7, 'e');  // grows its buffer several times
  const std::string log = (dir.path / "strace.log").string();
  struct Case {
    std::string rule;  // strace's inject rule
    std::string call;  // the call it applies to, as strace logs it
    bool stream;       // standard input rather than the regular file
    bool ours;         // made by the tool itself, not by the C library where it will
  };
  const std::vector<Case> cases = {
      {"mremap:error=EFAULT", "mremap", true, true},  // a move the kernel refuses: copy
      {"preadv2:error=ENOSYS", "preadv2", false, true},
      {"preadv2:error=EOPNOTSUPP", "preadv2", false, true},
      {"preadv2:error=EINVAL", "preadv2", false, true},
      {"madvise:error=EINVAL", "madvise", false, true},  // no transparent huge pages
      {"madvise:error=EINVAL", "madvise", true, true},
      {"clone3:error=ENOSYS", "clone3", false, false},  // the C library falls back to clone
      {"rseq:error=ENOSYS", "rseq", false, false},
      {"getrandom:error=ENOSYS", "getrandom", false, false},
  };
  for (const Case& c : cases) {
    const std::string path = c.stream ? "/dev/stdin" : file;
    RunOptions opt;
    if (c.stream) {
      opt.stdin_data = piped;
      opt.feed_stdin = true;
    }
    const RunResult r = UnderStrace({c.rule}, "", {"-fname", path}, log, opt);
    const long long n = c.stream ? static_cast<long long>(piped.size()) : 0;
    const std::string want =
        c.stream ? ExpectedReport(path, n, n) : ExpectedReport(path, size, size);
    EXPECT_EQ(r.out, want) << c.rule;
    EXPECT_EQ(r.status, 0) << c.rule;
    const std::string trace = ReadWhole(log);
    if (!c.ours && trace.find(c.call + "(") == std::string::npos) {
      std::printf("%s: the C library makes no %s call here\n", c.rule.c_str(), c.call.c_str());
      continue;
    }
    EXPECT_NE(trace.find(c.call + "("), std::string::npos) << c.rule << ": never called";
    EXPECT_NE(trace.find("(INJECTED)"), std::string::npos) << c.rule << ": nothing injected";
  }
}

// A read that meets end of file early, as when the file shrinks while it is read, is
// continued from there to the true end. Every byte is counted, so a buffer with a
// hole (bytes never read into) would show in the count.
TEST(Faults, ReadThatEndsEarlyIsContinuedToTheEnd) {
  REQUIRE_STRACE();
  TempDir dir;
  const long long size = (40LL << 20) + 11;
  const std::string path = dir.Write("counted", Filled(static_cast<std::size_t>(size), '\xc8'));
  for (const std::string when : {"1", "2", "3+3"}) {
    const RunResult r = UnderStrace({"pread64:retval=0:when=" + when}, path, {"-fname", path});
    EXPECT_EQ(r.out, AllCountedReport(path, size)) << when;
    EXPECT_EQ(r.err, "") << when;
    EXPECT_EQ(r.status, 0) << when;
  }
}

// The call after which the thread that logged the stop at `at` was stopped: the
// last call that thread logged, rejoined where strace split it around another
// thread's lines. "" for a thread that logged no call: another thread of the same
// process that only joined the stop (qemu-user runs one beside the program), for
// which the process must not be let go, since the call that stopped it may not have
// been attended to yet.
std::string StoppedCall(const std::string& trace, std::size_t at) {
  const auto line_at = [&trace](std::size_t end) {
    const std::size_t begin = end == 0 ? std::string::npos : trace.rfind('\n', end - 1);
    return begin == std::string::npos ? std::size_t{0} : begin + 1;
  };
  std::size_t from = line_at(at);
  const long pid = std::atol(trace.c_str() + from);
  std::string resumed;
  while (from > 0) {
    const std::size_t end = from - 1;  // the '\n' that ends the line before
    from = line_at(end);
    std::string line = trace.substr(from, end - from);
    if (std::atol(line.c_str()) != pid || line.find(" --- ") != std::string::npos) continue;
    if (!resumed.empty()) {
      constexpr std::string_view kUnfinished = " <unfinished ...>";
      if (!line.ends_with(kUnfinished)) continue;
      return line.substr(0, line.size() - kUnfinished.size()) + resumed;
    }
    const std::size_t rest = line.find(" resumed>");
    if (rest == std::string::npos) return line;
    resumed = line.substr(rest + std::string_view(" resumed>").size());
  }
  return "";
}

// Whether a logged call takes the size of an open descriptor rather than of a name
// (whose first argument is AT_FDCWD), in any of the forms the C libraries use.
bool StatOfADescriptor(const std::string& call) {
  for (const std::string name : {" newfstatat(", " fstat(", " statx("}) {
    const std::size_t at = call.find(name);
    if (at == std::string::npos) continue;
    const std::size_t digits = at + name.size();
    std::size_t end = digits;
    while (end < call.size() && std::isdigit(static_cast<unsigned char>(call[end])) != 0) ++end;
    return end > digits && end < call.size() && call[end] == ',';
  }
  return false;
}

// The file grows after its size was taken. strace stops the tool with SIGSTOP as each
// of its stat calls on the file returns; the test lets it go on from each stop, and
// at the first that follows a stat of the opened descriptor, before any read, it
// appends first. The buffer, sized from the old length, grows, and the report covers
// every byte. However many times the tool looks at the name, only the size of what
// it opened decides.
TEST(Faults, FileThatGrowsAfterItsSizeWasTakenIsReadWhole) {
  REQUIRE_STRACE();
  TempDir dir;
  const std::string log = (dir.path / "strace.log").string();
  // A small file, read in one piece, and a large one, read in parallel parts.
  for (const long long before : {100LL, (20LL << 20) + 1}) {
    const long long added = (5LL << 20) + 3;
    const std::string path = dir.Write("growing", Filled(static_cast<std::size_t>(before), 'z'));
    std::filesystem::remove(log);
    std::atomic<bool> finished{false};
    std::string sized;  // the stat call the file grew after
    std::thread appender([&] {
      // strace logs "PID --- stopped by SIGSTOP ---" once the tool is held.
      std::size_t seen = 0;
      while (!finished) {
        const std::string trace = ReadWhole(log);
        const std::size_t at = trace.find(" --- stopped by SIGSTOP", seen);
        if (at == std::string::npos) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          continue;
        }
        seen = at + 1;
        const std::string call = StoppedCall(trace, at);
        if (call.empty()) continue;
        if (sized.empty() && StatOfADescriptor(call)) {
          sized = call;
          std::ofstream(path, std::ios::binary | std::ios::app)
              << Filled(static_cast<std::size_t>(added), 'z');
        }
        const auto stopped =
            static_cast<pid_t>(std::atol(trace.c_str() + trace.rfind('\n', at) + 1));
        kill(stopped, SIGCONT);
      }
    });
    // 32-bit glibc (and qemu-user for it) uses statx.
    const RunResult r =
        UnderStrace({"newfstatat:signal=SIGSTOP", "fstat:signal=SIGSTOP", "statx:signal=SIGSTOP"},
                    path, {"-fname", path}, log);
    finished = true;
    appender.join();
    const std::string trace = ReadWhole(log);
    ASSERT_FALSE(sized.empty()) << "the tool was never seen stopped after a stat of its file:\n"
                                << trace;
    EXPECT_NE(sized.find("_size=" + std::to_string(before) + ","), std::string::npos) << sized;
    EXPECT_EQ(r.out, AllCountedReport(path, before + added)) << before;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

// Another thread keeps truncating the file and filling it up again. The report is of
// the bytes actually read: a size within the file's range and two equal counts. (A
// read racing a truncate may rightly return zeros, which Linux writes into the cut
// part of a page cache folio after it has set the new size.)
TEST(Faults, FileChangingWhileReadGivesAConsistentReport) {
  TempDir dir;
  constexpr long long kMin = 16LL << 20, kMax = 48LL << 20;
  const std::string path = dir.Write("moving", Filled(kMax, '\xc8'));
  std::atomic<bool> stop{false};
  std::thread mover([&] {
    const int fd = open(path.c_str(), O_WRONLY);
    const std::string block(1 << 20, '\xc8');
    std::mt19937 rng(3);
    while (!stop) {
      const long long keep =
          kMin + static_cast<long long>(rng() % static_cast<std::uint32_t>(kMax - kMin));
      if (ftruncate(fd, keep) != 0) break;
      for (long long off = keep; off < kMax && !stop; off += static_cast<long long>(block.size())) {
        const auto n = static_cast<std::size_t>(
            std::min<long long>(kMax - off, static_cast<long long>(block.size())));
        if (pwrite(fd, block.data(), n, off) < 0) break;
      }
    }
    close(fd);
  });
  for (int run = 0; run < 25; ++run) {
    const RunResult r = RunTool({"-fname", path});
    long long n = -1, above = -1, chunk = -1, total = -1;
    const std::string head = "Attempting to read " + path + "\n";
    ASSERT_EQ(r.out.rfind(head, 0), 0u) << r.out;
    ASSERT_EQ(std::sscanf(r.out.c_str() + head.size(),
                          "The file is %lld bytes\nbytes > 100: %lld\nChunk size: %lld\n%lld\n", &n,
                          &above, &chunk, &total),
              4)
        << r.out;
    EXPECT_GE(n, kMin) << r.out;
    EXPECT_LE(n, kMax) << r.out;
    EXPECT_LE(above, n) << r.out;
    EXPECT_EQ(chunk, n / 10) << r.out;
    EXPECT_EQ(total, above) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
  stop = true;
  mover.join();
}

TEST(Faults, UnwritableStandardErrorKeepsStatusTwo) {
  for (const Output err : {Output::kClosed, Output::kDevFull, Output::kBrokenPipe}) {
    for (const std::string arg : {"-x", "-h", "-fname"}) {
      const RunResult r = RunTool({arg}, RunOptions{.err = err});
      EXPECT_EQ(r.signal, 0) << arg;
      EXPECT_EQ(r.status, 2) << arg;
      EXPECT_EQ(r.out, "") << arg;
    }
  }
}

// Output to a regular file past the file size limit (`ulimit -f`) fails as on a full
// disk: the signal the kernel sends for it ends nothing, and the status stays.
TEST(Faults, OutputPastTheFileSizeLimitKeepsTheStatus) {
  if (testing_support::kThreadSanitizer) {
    GTEST_SKIP() << "ThreadSanitizer's runtime writes a file as it starts, before the tool runs";
  }
  TempDir dir;
  std::string tool;
  for (const std::string& word : testing_support::ToolCommand()) tool += "'" + word + "' ";
  struct Case {
    std::string args;  // the tool's, then where its output goes
    int status;
  };
  const std::vector<Case> cases = {
      {"-fname " + Sample() + " >" + (dir.path / "out").string(), 0},
      {"-h 2>" + (dir.path / "err").string(), 2},
  };
  for (const Case& c : cases) {
    const RunResult r =
        RunTool({"-c", "ulimit -f 0 && exec " + tool + c.args}, RunOptions{.exe = "/bin/sh"});
    EXPECT_EQ(r.signal, 0) << c.args;
    EXPECT_EQ(r.status, c.status) << c.args;
  }
}

// 50 runs, 8 at a time, on one and then two processors: identical exact reports.
TEST(Faults, ManyRunsAtOnceAgree) {
  TempDir dir;
  std::mt19937 rng(17);
  std::string content(3'000'001, '\0');
  for (char& c : content) c = static_cast<char>(rng());
  const std::string path = dir.Write("data", content);
  const std::string want = ExpectedReport(path, content);
  for (const int cpus : {1, 2}) {
    std::atomic<int> next{0};
    std::mutex mu;
    std::vector<std::string> bad;
    std::vector<std::thread> pool;
    pool.reserve(8);
    for (int t = 0; t < 8; ++t) {
      pool.emplace_back([&] {
        while (next++ < 50) {
          const RunResult r = RunTool({"-fname", path}, RunOptions{.cpus = cpus});
          if (r.out != want || !r.err.empty() || r.status != 0) {
            std::lock_guard lock(mu);
            bad.push_back(r.out + r.err);
          }
        }
      });
    }
    for (auto& t : pool) t.join();
    EXPECT_TRUE(bad.empty()) << cpus << " cpus: " << bad.size() << " bad runs, first:\n"
                             << bad.front();
  }
}

// The stage of a large file needs little of the main thread's stack. Under a 16 KiB
// stack the room left below the read varies by some KiB from run to run, with where
// the kernel puts the top of the stack, so that many runs show what one cannot. Runs
// that die before the stage count for nothing here: that stack is the read's.
TEST(Faults, LargeStageRunsOnASmallStack) {
  if (CHUNKCOUNT_SANITIZED) GTEST_SKIP() << "sanitizer runtimes need a larger stack";
  if (testing_support::Emulated()) GTEST_SKIP() << "qemu-user gives the guest a stack of its own";
  TempDir dir;
  // Above the size whose stage runs its workers as coroutines.
  const std::string big = dir.Write("big", Filled((std::size_t{40} << 20) + 7, 'z'));
  const std::string report = AllCountedReport(big, (40LL << 20) + 7);
  // Everything but the total, which the stage prints last.
  const std::string up_to_stage = report.substr(0, report.rfind('\n', report.size() - 2) + 1);
  constexpr int kRuns = 100;
  int reached = 0;
  std::vector<std::string> died;
  for (int run = 0; run < kRuns; ++run) {
    const RunResult r = RunTool({"-fname", big}, RunOptions{.stack = 16 << 10});
    if (r.out == report && r.err.empty() && r.status == 0) {
      ++reached;
    } else if (r.out == up_to_stage) {
      ++reached;
      died.push_back("signal " + std::to_string(r.signal) + ", status " + std::to_string(r.status) +
                     ": " + r.err);
    }
  }
  EXPECT_TRUE(died.empty()) << died.size() << " of " << reached
                            << " runs that reached the stage died in it, first with "
                            << died.front();
  EXPECT_GE(reached, kRuns / 2) << "too few runs got through the read to test the stage";
}

}  // namespace
