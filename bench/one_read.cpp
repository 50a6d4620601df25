// The floor for a small file: the least a run must do to report on it. It writes the
// announcement before the read (which may block, on a pipe), opens the file, reads it
// to its end into a static buffer, counts it once and in ten tenths, and writes the
// other four lines at once, with a system call for each of these and nothing else.
// Benchmark use only: a file larger than the buffer or any failure exits with 1.
//
// Built with ONE_READ_THREADS (as one_read_threads) it counts the tenths of a file
// over 32 KiB on ten threads: the same run on a small file, in a program that can
// start threads as the tool must, which a static link makes larger at start-up.
//
//   one_read -fname PATH
#include <fcntl.h>
#include <unistd.h>

#if defined(ONE_READ_THREADS)
#include <pthread.h>
#endif

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

constexpr std::size_t kMaxBytes = std::size_t{64} << 10;
std::uint8_t file[kMaxBytes];

// Small files are counted byte by byte, as the tool counts them: probing the CPU for
// vectors costs more than it saves here.
std::int64_t Count(const std::uint8_t* p, std::size_t n) {
  std::int64_t total = 0;
  for (std::size_t i = 0; i < n; ++i) total += p[i] > 100;
  return total;
}

struct Tenth {
  const std::uint8_t* p;
  std::size_t n;
  std::int64_t count;
};

std::int64_t CountTenths(Tenth (&tenth)[10], std::size_t n) {
  std::int64_t tot = 0;
#if defined(ONE_READ_THREADS)
  if (n > kMaxBytes / 2) {
    pthread_t thread[10];
    auto count = [](void* arg) -> void* {
      auto& t = *static_cast<Tenth*>(arg);
      t.count = Count(t.p, t.n);
      return nullptr;
    };
    for (int k = 0; k < 10; ++k) {
      if (pthread_create(&thread[k], nullptr, count, &tenth[k]) != 0) _exit(1);
    }
    for (int k = 0; k < 10; ++k) {
      pthread_join(thread[k], nullptr);
      tot += tenth[k].count;
    }
    return tot;
  }
#endif
  (void)n;
  for (const Tenth& t : tenth) tot += Count(t.p, t.n);
  return tot;
}

struct Line {
  char text[4160];  // a name of up to PATH_MAX bytes, and the words around it
  std::size_t n = 0;

  void Add(const char* s) { Add(s, std::strlen(s)); }
  void Add(const char* s, std::size_t len) {
    if (len > sizeof text - n) _exit(1);
    std::memcpy(text + n, s, len);
    n += len;
  }
  void Add(std::int64_t v) {
    char digits[24];
    const char* end = std::to_chars(digits, digits + sizeof digits, v).ptr;
    Add(digits, static_cast<std::size_t>(end - digits));
  }
};

void Write(const Line& line) {
  if (write(STDOUT_FILENO, line.text, line.n) != static_cast<ssize_t>(line.n)) _exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  Line first;
  first.Add("Attempting to read ");
  first.Add(argv[2]);
  first.Add("\n");
  Write(first);
  const int fd = open(argv[2], O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 1;
  std::size_t n = 0;
  for (;;) {
    if (n == kMaxBytes) return 1;
    const ssize_t got = read(fd, file + n, kMaxBytes - n);
    if (got < 0) return 1;
    if (got == 0) break;
    n += static_cast<std::size_t>(got);
  }
  const auto size = static_cast<std::int64_t>(n);
  const std::int64_t single = Count(file, n);
  const std::size_t c = n / 10;
  Tenth tenth[10];
  for (std::size_t k = 0; k < 10; ++k) tenth[k] = Tenth{file + c * k, k < 9 ? c : n - c * k, 0};
  const std::int64_t tot = CountTenths(tenth, n);
  Line report;
  report.Add("The file is ");
  report.Add(size);
  report.Add(" bytes\nbytes > 100: ");
  report.Add(single);
  report.Add("\nChunk size: ");
  report.Add(static_cast<std::int64_t>(c));
  report.Add("\n");
  report.Add(tot);
  report.Add("\n");
  Write(report);
  return 0;
}
