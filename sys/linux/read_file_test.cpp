#include "sys/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/temp_dir.h"

namespace sys {
namespace {

using testing_support::TempDir;

std::string Content(const ReadResult& r) {
  return {reinterpret_cast<const char*>(r.file.data), r.file.size};
}

// How many threads the reads below may use for a large file's parts; a test that
// changes it sets it back.
std::atomic<int> readers{1};

ReadPlan Plan() {
  return DefaultPlan([] { return readers.load(); });
}

ReadPlan WithRequest(std::size_t max_request) {
  ReadPlan plan = Plan();
  plan.max_request = max_request;
  return plan;
}

std::size_t OpenFds() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST(ReadFile, ErrorsNameTheOperationThePathAndTheCause) {
  TempDir dir;
  const std::string regular = dir.Write("regular", "x");
  const std::string loop = (dir.path / "loop").string();
  std::filesystem::create_symlink("loop", loop);
  const std::string missing = (dir.path / "no such 50%d").string();
  const std::string long_name = (dir.path / std::string(300, 'n')).string();
  struct Case {
    std::string path;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"", "open : no such file or directory"},
      {missing, "open " + missing + ": no such file or directory"},
      {dir.path.string(), "read " + dir.path.string() + ": is a directory"},
      {regular + "/x", "open " + regular + "/x: not a directory"},
      {long_name, "open " + long_name + ": file name too long"},
      {loop, "open " + loop + ": too many levels of symbolic links"},
  };
  const std::size_t fds = OpenFds();
  for (const Case& c : cases) {
    const ReadResult r = ReadFile(c.path, Plan());
    ASSERT_TRUE(r.err.has_value()) << c.path;
    EXPECT_EQ(r.err->text, c.want);
    EXPECT_EQ(r.file.size, 0u);
  }
  EXPECT_EQ(OpenFds(), fds) << "a failed read left a file open";
}

// Reads `path` in a child that has given up root, since root may open anything.
std::string ReadAsNobody(const std::string& path) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    const ReadResult r = ReadFile(path, Plan());
    const std::string text = r.err ? r.err->text : "read " + std::to_string(r.file.size);
    if (write(fds[1], text.data(), text.size()) < 0) _exit(4);
    _exit(0);
  }
  close(fds[1]);
  std::string out;
  char buf[512];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
    out.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return out;
}

TEST(ReadFile, UnreadableFileIsPermissionDenied) {
  TempDir dir;
  std::filesystem::permissions(dir.path, std::filesystem::perms::all);  // let nobody in
  const std::string path = dir.Write("secret", "hidden");
  ASSERT_EQ(chmod(path.c_str(), 0), 0);
  EXPECT_EQ(ReadAsNobody(path), "open " + path + ": permission denied");
}

std::string RandomText(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

TEST(ReadFile, ReadsWholeFilesWhateverTheRequestSize) {
  TempDir dir;
  const std::size_t fds = OpenFds();
  for (const std::size_t size : {0u, 1u, 4095u, 4096u, 4097u, 65536u, 200001u}) {
    const std::string content = RandomText(size, static_cast<unsigned>(size));
    const std::string path = dir.Write(std::to_string(size) + ".bin", content);
    for (const std::size_t request : {1u, 7u, 4096u, 1u << 30}) {
      if (request == 1 && size > 70000) continue;  // a read call per byte is slow
      const ReadResult r = ReadFile(path, WithRequest(request));
      ASSERT_FALSE(r.err.has_value()) << r.err->text;
      EXPECT_EQ(Content(r), content) << "size " << size << " request " << request;
    }
  }
  EXPECT_EQ(OpenFds(), fds) << "a successful read left a file open";
}

TEST(ReadFile, LargeFilesReadInParallelPartsArriveWholeAndInOrder) {
  TempDir dir;
  // Large enough to be cut into parts; the odd length leaves a ragged last part.
  std::string content(std::size_t{41} << 20 | 5, '\0');
  std::uint64_t x = 88172645463325252u;
  for (char& c : content) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    c = static_cast<char>(x);
  }
  const std::string path = dir.Write("large", content);
  // Evicted from the page cache first, where the file system allows it, the file is
  // read in the fewer, larger parts meant for a disk.
  for (const bool evict : {false, true}) {
    for (const int degree : {1, 3, 8}) {
      readers = degree;
      for (const std::size_t request : {std::size_t{1} << 30, std::size_t{(1 << 20) + 7}}) {
        if (evict) {
          const int fd = open(path.c_str(), O_RDONLY);
          ASSERT_GE(fd, 0);
          fdatasync(fd);
          posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
          close(fd);
        }
        const ReadResult r = ReadFile(path, WithRequest(request));
        ASSERT_FALSE(r.err.has_value()) << r.err->text;
        EXPECT_TRUE(Content(r) == content)
            << "degree " << degree << " request " << request << " evicted " << evict;
      }
    }
  }
  readers = 1;
}

// Offsets [hole_begin, hole_end) read as end of file, as when the file shrinks and
// grows back while it is read; everything else reads as it is.
std::atomic<off_t> hole_begin{0}, hole_end{0};

std::int64_t ReadWithHole(std::intptr_t fd, void* buf, std::size_t n, std::uint64_t at) {
  const auto off = static_cast<off_t>(at);
  if (off >= hole_begin && off < hole_end) return 0;
  if (off < hole_begin) n = std::min(n, static_cast<std::size_t>(hole_begin - off));
  return pread(static_cast<int>(fd), buf, n, off);
}

// A part that meets end of file early ends what the parallel read keeps: the parts
// after it were read from another state of the file, so the read goes on from the
// short part's end. Whether the kept bytes stop there shows in the content.
TEST(ReadFile, BytesAfterAShortPartAreReadAgain) {
  TempDir dir;
  constexpr off_t kMiB = 1 << 20;
  const std::string content = RandomText((25 << 20) + 3, 25);  // three parts of 8 MiB+
  const std::string path = dir.Write("parts", content);
  ReadPlan plan = Plan();
  plan.readers = [] { return 3; };
  plan.read_at = ReadWithHole;
  const off_t part = static_cast<off_t>(content.size() / 3);
  struct Case {
    off_t begin, end;
  };
  const std::vector<Case> cases = {
      {part, 2 * part},                 // the middle part reads nothing
      {part + kMiB + 1, 2 * part},      // the middle part ends early
      {kMiB, part},                     // the first part ends early
      {2 * part + 5, 2 * part + kMiB},  // the last part reads only 5 bytes
  };
  for (const Case& c : cases) {
    hole_begin = c.begin;
    hole_end = c.end;
    const ReadResult r = ReadFile(path, plan);
    ASSERT_FALSE(r.err.has_value()) << r.err->text;
    EXPECT_EQ(r.file.size, content.size()) << c.begin;
    EXPECT_TRUE(Content(r) == content) << "hole at " << c.begin << ".." << c.end;
  }
}

TEST(ReadFile, UncachedFileOfSeveralDiskPartsArrivesWhole) {
  // Two of the large parts meant for a disk and a ragged tail, evicted from the page
  // cache, so that the read may also run its prefetch thread (where the file system
  // allows eviction and no CPU quota leaves a single part). The file is sparse, with
  // eight bytes that tell each MiB apart and a marked tail, so it takes little disk;
  // the buffer is checked in place, so the test holds no second copy.
  TempDir dir;
  const std::string path = dir.Write("uncached", "");
  const std::size_t size = (std::size_t{257} << 20) + 3;
  constexpr std::size_t kStride = std::size_t{1} << 20;
  const auto marker = [](std::size_t at) {
    std::uint64_t x = 0x9e3779b97f4a7c15u ^ at;
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    return x;
  };
  const int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
  for (std::size_t at = 0; at + 8 <= size - 3; at += kStride) {
    const std::uint64_t x = marker(at);
    ASSERT_EQ(pwrite(fd, &x, 8, static_cast<off_t>(at)), 8);
  }
  ASSERT_EQ(pwrite(fd, "end", 3, static_cast<off_t>(size - 3)), 3);
  fdatasync(fd);
  posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  close(fd);
  readers = 3;
  const ReadResult r = ReadFile(path, Plan());
  readers = 1;
  ASSERT_FALSE(r.err.has_value()) << r.err->text;
  ASSERT_EQ(r.file.size, size);
  static const std::uint8_t zeros[kStride] = {};
  std::size_t wrong = 0;
  for (std::size_t at = 0; at < size - 3; at += kStride) {
    const std::uint64_t x = marker(at);
    const std::size_t end = std::min(at + kStride, size - 3);
    if (std::memcmp(r.file.data + at, &x, 8) != 0) ++wrong;
    if (std::memcmp(r.file.data + at + 8, zeros, end - at - 8) != 0) ++wrong;
  }
  EXPECT_EQ(wrong, 0u) << "MiB blocks that differ from the file";
  EXPECT_EQ(std::memcmp(r.file.data + size - 3, "end", 3), 0);
}

TEST(ReadFile, FifoIsReadToEndOfFile) {
  TempDir dir;
  const std::string path = (dir.path / "fifo").string();
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  // Grows the buffer from its first reservation past several huge pages.
  const std::string content = RandomText((std::size_t{5} << 20) + 1, 1);
  std::thread writer([&] {
    const int fd = open(path.c_str(), O_WRONLY);
    std::string_view rest = content;
    while (!rest.empty()) {
      const ssize_t n = write(fd, rest.data(), std::min<std::size_t>(rest.size(), 1000));
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    close(fd);
  });
  const ReadResult r = ReadFile(path, Plan());
  writer.join();
  ASSERT_FALSE(r.err.has_value()) << r.err->text;
  EXPECT_EQ(Content(r), content);
}

TEST(ReadFile, ProcFileReportingNoSizeIsReadWhole) {
  std::ifstream in("/proc/self/mountinfo");
  const std::string expected((std::istreambuf_iterator<char>(in)), {});
  ASSERT_FALSE(expected.empty());
  const ReadResult r = ReadFile("/proc/self/mountinfo", Plan());
  ASSERT_FALSE(r.err.has_value()) << r.err->text;
  EXPECT_EQ(Content(r), expected);
}

// A file whose size fills whole pages of the buffer is still read into the one
// reservation made at its size: the read that meets its end has a byte of room, so a
// file that did not grow never doubles its buffer.
TEST(ReadFile, AFileThatDoesNotGrowIsReadIntoOneReservation) {
  TempDir dir;
  for (const std::size_t size :
       {std::size_t{4096}, std::size_t{1} << 20, std::size_t{4} << 20, std::size_t{18} << 20}) {
    const std::string content = RandomText(size, static_cast<unsigned>(size >> 12));
    const ReadResult r = ReadFile(dir.Write("whole-pages", content), Plan());
    ASSERT_FALSE(r.err.has_value()) << r.err->text;
    EXPECT_TRUE(Content(r) == content) << size;
    EXPECT_EQ(r.file.cap, Rounded(size + 1)) << size;
  }
}

}  // namespace
}  // namespace sys
