// The floor for a small file: the least a run must do to report on it. It writes the
// announcement before the read (which may block, on a pipe), opens the file, reads it
// to its end into a static buffer, counts it once and in ten tenths, and writes the
// other four lines at once, with a system call for each of these and nothing else.
// Benchmark use only: a file of 64 KiB or more, or any failure, exits with 1.
//
// Built with ONE_READ_THREADS (as one_read_threads) it is the same run in a program
// that can start threads, as the tool must for its ten workers: statically linked,
// that alone makes its start-up larger. The tool starts no thread for files this
// small; so that the thread start is linked, one_read_threads counts the tenths of
// a file over 32 KiB on ten threads.
//
//   one_read -fname PATH
#include <fcntl.h>
#include <unistd.h>

#if defined(ONE_READ_THREADS)
#include <pthread.h>
#endif

#include <cstddef>
#include <cstdint>

#include "bench/small_floor.h"

namespace {

using small_floor::Count;
using small_floor::Tenth;

constexpr std::size_t kMaxBytes = std::size_t{64} << 10;
std::uint8_t file[kMaxBytes];

std::int64_t CountTenths(Tenth (&tenth)[small_floor::kChunks], std::size_t n) {
  std::int64_t tot = 0;
#if defined(ONE_READ_THREADS)
  if (n > kMaxBytes / 2) {
    pthread_t thread[small_floor::kChunks];
    auto count = [](void* arg) -> void* {
      auto& t = *static_cast<Tenth*>(arg);
      t.count = Count(t.p, t.n);
      return nullptr;
    };
    for (std::size_t k = 0; k < small_floor::kChunks; ++k) {
      if (pthread_create(&thread[k], nullptr, count, &tenth[k]) != 0) _exit(1);
    }
    for (std::size_t k = 0; k < small_floor::kChunks; ++k) {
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  small_floor::Announce(argv[2]);
  const int fd = open(argv[2], O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 1;
  const std::size_t n = small_floor::ReadToEnd(fd, file, kMaxBytes);
  const std::int64_t single = Count(file, n);
  Tenth tenth[small_floor::kChunks];
  small_floor::CutTenths(file, n, tenth);
  const std::int64_t tot = CountTenths(tenth, n);
  small_floor::Line report;
  report.Add("The file is ");
  report.Add(static_cast<std::int64_t>(n));
  report.Add(" bytes\nbytes > 100: ");
  report.Add(single);
  report.Add("\nChunk size: ");
  report.Add(static_cast<std::int64_t>(n / small_floor::kChunks));
  report.Add("\n");
  report.Add(tot);
  report.Add("\n");
  small_floor::Write(report);
  return 0;
}
