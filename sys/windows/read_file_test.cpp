#include "sys/read_file.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace sys {
namespace {

// A scratch directory for one test, removed with everything in it afterwards.
struct ScratchDir {
  std::filesystem::path path;

  ScratchDir() {
    path = std::filesystem::temp_directory_path() /
           ("chunkcount-test-" + std::to_string(GetCurrentProcessId()) + "-" +
            std::to_string(GetTickCount64()));
    std::filesystem::create_directories(path);
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  std::string Write(const std::string& name, const std::string& content) const {
    const auto p = path / name;
    std::ofstream(p, std::ios::binary)
        .write(content.data(), static_cast<std::streamsize>(content.size()));
    return p.string();
  }
};

std::string RandomText(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

std::string Content(const ReadResult& r) {
  return {reinterpret_cast<const char*>(r.file.data), r.file.size};
}

ReadPlan Plan(std::size_t max_request) {
  ReadPlan plan = DefaultPlan([] { return 3; });
  plan.max_request = max_request;
  return plan;
}

// Small files, files whose end falls on and beside the allocation unit, and one read
// in three parallel parts with a ragged last part, each with requests smaller than
// a part, than a page, and larger than the file.
TEST(ReadFile, ReadsWholeFilesWhateverTheRequestSize) {
  ScratchDir dir;
  for (const std::size_t size :
       {std::size_t{0}, std::size_t{1}, std::size_t{65535}, std::size_t{65536}, std::size_t{65537},
        (std::size_t{25} << 20) + 3}) {
    const std::string content = RandomText(size, static_cast<unsigned>(size));
    const std::string path = dir.Write(std::to_string(size) + ".bin", content);
    for (const std::size_t request :
         {std::size_t{4093}, std::size_t{1} << 20, std::size_t{1} << 30}) {
      if (request == 4093 && size > 70000) continue;  // a read call per 4 KiB is slow
      const ReadResult r = ReadFile(path, Plan(request));
      ASSERT_FALSE(r.err.has_value()) << r.err->text;
      EXPECT_TRUE(Content(r) == content) << "size " << size << " request " << request;
    }
  }
}

// Every handle a read opens, the parallel parts' own included, is closed again,
// whether the read succeeds or fails.
TEST(ReadFile, ClosesEveryHandleItOpens) {
  DWORD before = 0;
  ASSERT_TRUE(GetProcessHandleCount(GetCurrentProcess(), &before));
  // A process always holds some handles; wine counts none.
  if (before == 0) GTEST_SKIP() << "the system does not count this process's handles";
  ScratchDir dir;
  const std::string path = dir.Write("parts", RandomText((25 << 20) + 3, 3));
  for (int k = 0; k < 3; ++k) {
    EXPECT_FALSE(ReadFile(path, Plan(std::size_t{1} << 30)).err.has_value());
    EXPECT_TRUE(ReadFile(path + ".missing", Plan(std::size_t{1} << 30)).err.has_value());
  }
  DWORD after = 0;
  ASSERT_TRUE(GetProcessHandleCount(GetCurrentProcess(), &after));
  EXPECT_EQ(after, before);
}

// Offsets [hole_begin, hole_end) read as end of file, as when the file shrinks and
// grows back while it is read; everything else reads as it is.
std::atomic<std::uint64_t> hole_begin{0}, hole_end{0};

std::int64_t ReadWithHole(std::intptr_t file, void* dst, std::size_t n, std::uint64_t at) {
  if (at >= hole_begin && at < hole_end) return 0;
  if (at < hole_begin) n = std::min<std::size_t>(n, hole_begin - at);
  return DefaultPlan(nullptr).read_at(file, dst, n, at);
}

// A part that meets end of file early ends what the parallel read keeps; the read
// goes on from the short part's end, so the content still arrives whole.
TEST(ReadFile, BytesAfterAShortPartAreReadAgain) {
  ScratchDir dir;
  const std::string content = RandomText((25 << 20) + 3, 25);  // three parts of 8 MiB+
  const std::string path = dir.Write("parts", content);
  ReadPlan plan = Plan(std::size_t{1} << 30);
  plan.read_at = ReadWithHole;
  const std::uint64_t part = content.size() / 3;
  struct Case {
    std::uint64_t begin, end;
  };
  const std::vector<Case> cases = {
      {part, 2 * part},                      // the middle part reads nothing
      {std::uint64_t{1} << 20, part},        // the first part, read here, ends early
      {part + (1 << 20) + 1, 2 * part},      // the middle part ends early
      {2 * part + 5, 2 * part + (1 << 20)},  // the last part reads only 5 bytes
  };
  for (const Case& c : cases) {
    hole_begin = c.begin;
    hole_end = c.end;
    const ReadResult r = ReadFile(path, plan);
    ASSERT_FALSE(r.err.has_value()) << r.err->text;
    EXPECT_TRUE(Content(r) == content) << "hole at " << c.begin << ".." << c.end;
  }
}

// Each failure names its operation and the path as given, then the system's own text
// as one line.
TEST(ReadFile, FailuresGiveTheSystemsTextAsOneLine) {
  ScratchDir dir;
  const std::string missing = (dir.path / "missing").string();
  const std::string folder = dir.path.string();
  struct Case {
    std::string path;
    std::string want;
  };
  const std::vector<Case> cases = {
      {missing, "open " + missing + ": " + ErrorText(ERROR_FILE_NOT_FOUND)},
      {missing + "\\below", "open " + missing + "\\below: " + ErrorText(ERROR_PATH_NOT_FOUND)},
      {folder, "open " + folder + ": " + ErrorText(ERROR_ACCESS_DENIED)},
  };
  for (const Case& c : cases) {
    const ReadResult r = ReadFile(c.path, Plan(std::size_t{1} << 30));
    ASSERT_TRUE(r.err.has_value()) << c.path;
    EXPECT_EQ(r.err->text, c.want);
  }
  // ERROR_WRONG_DISK's text has a line break inside.
  for (const int code :
       {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_NOT_ENOUGH_MEMORY, ERROR_WRONG_DISK}) {
    const std::string text = ErrorText(code);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
    EXPECT_NE(text.back(), '.') << text;
    EXPECT_NE(text.back(), ' ') << text;
    EXPECT_TRUE(text[0] < 'A' || text[0] > 'Z') << text;
  }
  EXPECT_EQ(ErrorText(0x2345678), "errno 36984440");
}

// Growth keeps the bytes, and a buffer that started small (a stream's) grows where it
// is; a commit the system cannot back is refused at once and leaves the buffer as it
// was.
TEST(Buffer, GrowsKeepingItsBytesAndRefusesWhatCannotBeCommitted) {
  Buffer buf;
  ASSERT_TRUE(Reserve(buf, 100));
  const std::string text = RandomText(100, 7);
  std::copy(text.begin(), text.end(), buf.data);
  buf.size = text.size();
  const std::uint8_t* const start = buf.data;
  for (std::size_t cap = std::size_t{128} << 10; cap <= (std::size_t{64} << 20); cap *= 2) {
    ASSERT_TRUE(Reserve(buf, cap));
    EXPECT_GE(buf.cap, cap);
    EXPECT_EQ(buf.data, start) << "moved when growing to " << cap;
    buf.data[cap - 1] = 1;
  }
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buf.data), buf.size), text);
  const std::uint8_t* const before = buf.data;
  const std::size_t cap = buf.cap;
  EXPECT_FALSE(Reserve(buf, std::size_t{1} << 46));
  EXPECT_EQ(buf.data, before);
  EXPECT_EQ(buf.cap, cap);
  EXPECT_EQ(Rounded(SIZE_MAX), 0u);
}

}  // namespace
}  // namespace sys
