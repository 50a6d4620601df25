// The tool's own system calls on a small file, in its order, and nothing else: the
// two signal dispositions and the affinity mask of its start-up, the first line, the
// stat that decides on the memory check, open and fstat, the buffer mapped at the
// file's size and one byte more, the reads to end of file, close, and the report a
// line per write. Beside one_read it shows what those calls cost, apart from the
// code around them. Benchmark use only: a file larger than 1 MiB (which the tool
// reads after a memory check this program leaves out) or any failure exits with 1.
//
//   tool_calls -fname PATH
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

constexpr std::size_t kMaxBytes = std::size_t{1} << 20;

std::int64_t Count(const std::uint8_t* p, std::size_t n) {
  std::int64_t total = 0;
  for (std::size_t i = 0; i < n; ++i) total += p[i] > 100;
  return total;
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

void Ignore(int sig) {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  if (sigaction(sig, &action, nullptr) != 0) _exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  Ignore(SIGPIPE);
  Ignore(SIGXFSZ);
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  Line first;
  first.Add("Attempting to read ");
  first.Add(argv[2]);
  first.Add("\n");
  Write(first);
  struct stat named {};
  if (stat(argv[2], &named) != 0 || static_cast<std::size_t>(named.st_size) >= kMaxBytes) return 1;
  const int fd = open(argv[2], O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) return 1;
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t cap = (static_cast<std::size_t>(st.st_size) + 1 + page - 1) / page * page;
  void* const mapped =
      mmap(nullptr, cap, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return 1;
  auto* const buf = static_cast<std::uint8_t*>(mapped);
  std::size_t n = 0;
  for (;;) {
    if (n == cap) return 1;
    const ssize_t got = read(fd, buf + n, cap - n);
    if (got < 0) return 1;
    if (got == 0) break;
    n += static_cast<std::size_t>(got);
  }
  close(fd);
  Line size;
  size.Add("The file is ");
  size.Add(static_cast<std::int64_t>(n));
  size.Add(" bytes\n");
  Write(size);
  Line single;
  single.Add("bytes > 100: ");
  single.Add(Count(buf, n));
  single.Add("\n");
  Write(single);
  const std::size_t c = n / 10;
  Line chunk;
  chunk.Add("Chunk size: ");
  chunk.Add(static_cast<std::int64_t>(c));
  chunk.Add("\n");
  Write(chunk);
  std::int64_t tot = 0;
  for (std::size_t k = 0; k < 10; ++k) tot += Count(buf + c * k, k < 9 ? c : n - c * k);
  Line total;
  total.Add(tot);
  total.Add("\n");
  Write(total);
  return 0;
}
