// End-to-end runs of the built binary: exact standard output, standard error and
// exit status.
#include <fcntl.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/fifo.h"
#include "tests/run_tool.h"
#include "tests/temp_dir.h"

namespace {

using testing_support::ExpectedReport;
using testing_support::FeedFifo;
using testing_support::Output;
using testing_support::RefusedReport;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::RunTool;
using testing_support::TempDir;
using testing_support::ToolPath;

std::string Usage(const std::string& prog) {
  return "Usage of " + prog + ":\n  -fname=\"\": name of the file to be chunked\n";
}

TEST(Tool, SampleFilePrintsTheFiveLineReport) {
  const auto r = RunTool({"-fname", "sample.txt"}, RunOptions{.cwd = CHUNKCOUNT_SOURCE_DIR});
  EXPECT_EQ(r.out,
            "Attempting to read sample.txt\n"
            "The file is 25 bytes\n"
            "bytes > 100: 15\n"
            "Chunk size: 2\n"
            "15\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST(Tool, ReportsAndErrorsMatchExactly) {
  TempDir dir;
  const std::string empty = dir.Write("empty", "");
  const std::string odd = dir.Write("50% %d %n %s name", "hello, world\n");
  // Lengths that end in 9 are one byte short of the next chunk size.
  const std::string nine = dir.Write("nine", "abcdefghi");
  const std::string nineteen = dir.Write("nineteen", "zzzzzzzzzzaaaaaaaaa");
  std::mt19937 rng(42);
  std::string random(1 << 20, '\0');
  for (char& c : random) c = static_cast<char>(rng());
  const std::string big = dir.Write("random", random);
  const std::string missing = (dir.path / "missing").string();
  const std::string prog = ToolPath();
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int status;
  };
  const std::vector<Case> cases = {
      {{}, "Attempting to read \nopen : no such file or directory\n", "", 0},
      {{"-fname", missing},
       "Attempting to read " + missing + "\nopen " + missing + ": no such file or directory\n",
       "",
       0},
      {{"-fname=" + dir.path.string()},
       "Attempting to read " + dir.path.string() + "\nread " + dir.path.string() +
           ": is a directory\n",
       "",
       0},
      {{"-fname", empty},
       "Attempting to read " + empty + "\nThe file is 0 bytes\nbytes > 100: 0\nChunk size: 0\n0\n",
       "",
       0},
      {{"--fname", odd}, ExpectedReport(odd, "hello, world\n"), "", 0},
      {{"-fname", nine},
       "Attempting to read " + nine + "\nThe file is 9 bytes\nbytes > 100: 5\nChunk size: 0\n5\n",
       "",
       0},
      {{"-fname", nineteen},
       "Attempting to read " + nineteen +
           "\nThe file is 19 bytes\nbytes > 100: 10\nChunk size: 1\n10\n",
       "",
       0},
      {{"-fname", big, "ignored", "-x"}, ExpectedReport(big, random), "", 0},
      {{"-fname"}, "", "flag needs an argument: -fname\n" + Usage(prog), 2},
      {{"-x"}, "", "flag provided but not defined: -x\n" + Usage(prog), 2},
      {{"-h"}, "", Usage(prog), 2},
      {{"-help"}, "", Usage(prog), 2},
      {{"--help"}, "", Usage(prog), 2},
      {{"---x"}, "", "bad flag syntax: ---x\n" + Usage(prog), 2},
      {{"-=x"}, "", "bad flag syntax: -=x\n" + Usage(prog), 2},
      {{"-fname", empty, "--", "-x"}, ExpectedReport(empty, ""), "", 0},
      {{"-fname", empty, "-x"}, "", "flag provided but not defined: -x\n" + Usage(prog), 2},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += " " + a;
    const auto r = RunTool(c.args);
    EXPECT_EQ(r.out, c.out) << shown;
    EXPECT_EQ(r.err, c.err) << shown;
    EXPECT_EQ(r.status, c.status) << shown;
  }
}

TEST(Tool, UsageNamesTheProgramAsInvoked) {
  TempDir dir;
  const std::string link = (dir.path / "other-name").string();
  std::filesystem::create_symlink(ToolPath(), link);
  const auto r = RunTool({"-nope"}, RunOptions{.exe = link});
  EXPECT_EQ(r.err, "flag provided but not defined: -nope\n" + Usage(link));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 2);
}

TEST(Tool, EmptyArgumentVectorIsANormalRun) {
  if (testing_support::Emulated())
    GTEST_SKIP() << "qemu-user cannot start a program without argv[0]";
  const auto r = RunTool({}, RunOptions{.no_argv0 = true});
  EXPECT_EQ(r.out, "Attempting to read \nopen : no such file or directory\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST(Tool, StreamsWithoutASizeAreReadWhole) {
  std::mt19937 rng(9);
  std::string content(200000, '\0');
  for (char& c : content) c = static_cast<char>(rng());

  const auto piped =
      RunTool({"-fname", "/dev/stdin"}, RunOptions{.stdin_data = content, .feed_stdin = true});
  EXPECT_EQ(piped.out, ExpectedReport("/dev/stdin", content));
  EXPECT_EQ(piped.status, 0);

  TempDir dir;
  const std::string fifo = (dir.path / "fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  bool fed = false;
  std::thread writer([&] { fed = FeedFifo(fifo, content); });
  const auto from_fifo = RunTool({"-fname", fifo});
  writer.join();
  EXPECT_TRUE(fed) << "the tool never opened the FIFO";
  EXPECT_EQ(from_fifo.out, ExpectedReport(fifo, content));
  EXPECT_EQ(from_fifo.status, 0);

  std::ifstream in("/proc/version");
  const std::string version((std::istreambuf_iterator<char>(in)), {});
  const auto proc = RunTool({"-fname", "/proc/version"});
  EXPECT_EQ(proc.out, ExpectedReport("/proc/version", version));
  EXPECT_EQ(proc.status, 0);
}

// Standard input is read whole whatever it is, through its descriptor where it
// cannot be opened again (a socket), and from the start of a file that the parent
// left partly read, whose position the parent then still has.
TEST(Tool, StandardInputOfEveryKindIsReadWhole) {
  const std::string content = "first line\nsecond line, \xc8\xc9\n";
  const std::string report = ExpectedReport("/dev/stdin", content);
  {
    TempDir dir;
    const std::string path = dir.Write("input", content);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(lseek(fd, 5, SEEK_SET), 5);
    const RunResult r = RunTool({"-fname", "/dev/stdin"}, RunOptions{.stdin_fd = fd});
    EXPECT_EQ(r.out, report) << "a file";
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 5) << "the parent's position moved";
    close(fd);
  }
  for (const bool nonblocking : {false, true}) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    if (nonblocking) {
      ASSERT_EQ(fcntl(sv[0], F_SETFL, O_NONBLOCK), 0);
    }
    // The second half comes once the first has been read (or the reader is gone)
    // and a pause has passed, so that a non-blocking read finds nothing in between.
    std::thread writer([&] {
      const std::size_t half = content.size() / 2;
      (void)!send(sv[1], content.data(), half, MSG_NOSIGNAL);
      for (int unread = 1; ioctl(sv[1], SIOCOUTQ, &unread) == 0 && unread > 0;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      (void)!send(sv[1], content.data() + half, content.size() - half, MSG_NOSIGNAL);
      close(sv[1]);
    });
    const RunResult r = RunTool({"-fname", "/dev/stdin"}, RunOptions{.stdin_fd = sv[0]});
    close(sv[0]);
    writer.join();
    EXPECT_EQ(r.out, report) << (nonblocking ? "a non-blocking socket" : "a socket");
    EXPECT_EQ(r.status, 0);
  }
}

// A terminal in its usual mode gives whole lines, and end of file where a line starts
// with the end-of-file character.
TEST(Tool, TerminalOnStandardInputIsReadToItsEnd) {
  const std::string content = "first line\nsecond line, \xc8\xc9\n";
  const std::string report = ExpectedReport("/dev/stdin", content);
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) GTEST_SKIP() << "no pseudo-terminal: " << std::strerror(errno);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(terminal, 0);
  termios mode{};
  ASSERT_EQ(tcgetattr(terminal, &mode), 0);
  mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  ASSERT_EQ(tcsetattr(terminal, TCSANOW, &mode), 0);
  const std::string typed = content + static_cast<char>(mode.c_cc[VEOF]);
  ASSERT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  const RunResult r = RunTool({"-fname", "/dev/stdin"}, RunOptions{.stdin_fd = terminal});
  EXPECT_EQ(r.out, report) << "a terminal";
  close(terminal);
  close(master);
}

TEST(Tool, UnwritableStandardOutputStillExitsZeroQuietly) {
  for (const Output out : {Output::kClosed, Output::kDevFull, Output::kBrokenPipe}) {
    for (const std::string name : {"sample.txt", "missing"}) {
      const auto r =
          RunTool({"-fname", name}, RunOptions{.cwd = CHUNKCOUNT_SOURCE_DIR, .out = out});
      EXPECT_EQ(r.signal, 0) << static_cast<int>(out) << " " << name;
      EXPECT_EQ(r.status, 0) << static_cast<int>(out) << " " << name;
      EXPECT_EQ(r.err, "") << static_cast<int>(out) << " " << name;
    }
  }
}

// Standard output or error is a non-blocking pipe, shared with a parent that set it
// so, and full when the tool starts: the tool waits for room rather than losing or
// splicing lines. The runner drains the pipe only once the tool is seen waiting.
TEST(Tool, FullNonBlockingOutputIsWaitedForAndArrivesWhole) {
  const std::string sample = "zzzzzzzzzzaaaaaaaaaaeeeee";
  // 4,080 bytes naming sample.txt: with one 4 KiB page free, the announcement fits
  // only in part, and the rest must follow it, not be dropped.
  std::string long_name(4070, '.');
  for (std::size_t i = 1; i < long_name.size(); i += 2) long_name[i] = '/';  // "././..."
  long_name.append("sample.txt");
  ASSERT_EQ(long_name.size(), 4080u);
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::string prog = ToolPath();
  struct Case {
    std::vector<std::string> args;
    RunOptions opt;
    std::string out;
    std::string err;
    int status;
  };
  const std::vector<Case> cases = {
      {{"-fname", "sample.txt"},
       {.cwd = CHUNKCOUNT_SOURCE_DIR, .out = Output::kFullPipe},
       ExpectedReport("sample.txt", sample),
       "",
       0},
      {{"-fname", long_name},
       {.cwd = CHUNKCOUNT_SOURCE_DIR, .out = Output::kFullPipe, .room = page},
       ExpectedReport(long_name, sample),
       "",
       0},
      {{"-fname", "missing"},
       {.cwd = CHUNKCOUNT_SOURCE_DIR, .out = Output::kFullPipe, .room = 10},
       "Attempting to read missing\nopen missing: no such file or directory\n",
       "",
       0},
      {{"-x"},
       {.err = Output::kFullPipe},
       "",
       "flag provided but not defined: -x\n" + Usage(prog),
       2},
      {{"-h"}, {.err = Output::kFullPipe, .room = 20}, "", Usage(prog), 2},
      // The reader leaves while the tool waits: it ends quietly, its status unchanged.
      {{"-fname", "sample.txt"},
       {.cwd = CHUNKCOUNT_SOURCE_DIR, .out = Output::kFullPipeThenClosed},
       "",
       "",
       0},
      {{"-x"}, {.err = Output::kFullPipeThenClosed}, "", "", 2},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown.append(" ").append(a, 0, 40);
    shown.append(" room ").append(std::to_string(c.opt.room));
    const auto r = RunTool(c.args, c.opt);
    EXPECT_EQ(r.out, c.out) << shown;
    EXPECT_EQ(r.err, c.err) << shown;
    EXPECT_EQ(r.status, c.status) << shown;
    EXPECT_EQ(r.signal, 0) << shown;
  }
}

TEST(Tool, OneProcessorGivesTheSameReport) {
  const auto r =
      RunTool({"-fname", "sample.txt"}, RunOptions{.cwd = CHUNKCOUNT_SOURCE_DIR, .cpus = 1});
  EXPECT_EQ(r.out, ExpectedReport("sample.txt", "zzzzzzzzzzaaaaaaaaaaeeeee"));
  EXPECT_EQ(r.status, 0);
}

}  // namespace

namespace {

TEST(Tool, FileLargerThanTheAddressSpaceIsAReadError) {
  // Sanitizers reserve terabytes of shadow memory and cannot start under the limit.
  if (CHUNKCOUNT_SANITIZED) GTEST_SKIP() << "address-space limits do not apply to sanitized builds";
  if (testing_support::Emulated()) GTEST_SKIP() << "qemu-user ignores the guest's RLIMIT_AS";
  TempDir dir;
  const std::string path = (dir.path / "sparse").string();
  std::filesystem::resize_file(dir.Write("sparse", "x"), std::uintmax_t{1} << 30);
  const auto r = RunTool({"-fname", path}, RunOptions{.address_space = 256L << 20});
  EXPECT_EQ(r.out, RefusedReport(path));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.signal, 0);
}

}  // namespace

namespace {

// Under an emulated CPU without AVX2 (or AVX-512), the run picks a kernel that CPU
// has, and reports the same. The random file is long enough for the vector loops.
TEST(Tool, CpusWithoutWideVectorsGiveTheSameReport) {
#if !defined(__x86_64__)
  GTEST_SKIP() << "only x86-64 builds choose among vector kernels at run time";
#endif
  const std::string qemu = "/usr/bin/qemu-x86_64";
  if (access(qemu.c_str(), X_OK) != 0) GTEST_SKIP() << "qemu-user is not installed";
  if (CHUNKCOUNT_SANITIZED) GTEST_SKIP() << "sanitizer runtimes do not run under qemu-user";
  TempDir dir;
  std::mt19937 rng(5);
  std::string content((1 << 20) + 77, '\0');
  for (char& c : content) c = static_cast<char>(rng());
  const std::string path = dir.Write("random", content);
  // qemu64: SSE2 only; Nehalem: up to SSE4.2; max: whatever the emulator offers.
  for (const std::string model : {"qemu64", "Nehalem", "max"}) {
    const auto r = RunTool({"-cpu", model, ToolPath(), "-fname", path}, RunOptions{.exe = qemu});
    EXPECT_EQ(r.out, ExpectedReport(path, content)) << model;
    EXPECT_EQ(r.err, "") << model;
    EXPECT_EQ(r.status, 0) << model;
  }
}

}  // namespace
