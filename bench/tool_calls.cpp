// The tool's own system calls on a small file, in its order, and nothing else: the
// two signal dispositions and the affinity mask of its start-up, the first line, the
// stat that decides on the memory check, open and fstat, the buffer mapped at the
// file's size and one byte more, the reads to end of file, close, and the report a
// line per write. Beside one_read it shows what those calls cost, apart from the
// code around them. Benchmark use only: a file whose size and one byte reach
// 256 KiB (whose buffer the tool rounds up to a huge page and reads only after a
// memory check this program leaves out), or any failure, exits with 1.
//
//   tool_calls -fname PATH
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "bench/small_floor.h"

namespace {

using small_floor::Count;
using small_floor::Line;
using small_floor::Write;

constexpr std::size_t kMaxBytes = std::size_t{256} << 10;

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
  small_floor::Announce(argv[2]);
  struct stat named {};
  if (stat(argv[2], &named) != 0 || static_cast<std::size_t>(named.st_size) + 1 >= kMaxBytes) {
    return 1;
  }
  const int fd = open(argv[2], O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) return 1;
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t cap = (static_cast<std::size_t>(st.st_size) + 1 + page - 1) / page * page;
  void* const mapped =
      mmap(nullptr, cap, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return 1;
  auto* const buf = static_cast<std::uint8_t*>(mapped);
  const std::size_t n = small_floor::ReadToEnd(fd, buf, cap);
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
  Line chunk;
  chunk.Add("Chunk size: ");
  chunk.Add(static_cast<std::int64_t>(n / small_floor::kChunks));
  chunk.Add("\n");
  Write(chunk);
  small_floor::Tenth tenth[small_floor::kChunks];
  small_floor::CutTenths(buf, n, tenth);
  std::int64_t tot = 0;
  for (const small_floor::Tenth& t : tenth) tot += Count(t.p, t.n);
  Line total;
  total.Add(tot);
  total.Add("\n");
  Write(total);
  return 0;
}
