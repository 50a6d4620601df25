// The floor for a file that is not cached: the tool's report from the least work its
// rules allow, reading the way that measured fastest from this project's disk. Parts
// of at least 128 MiB, at most one per processor and at most eight, are read at once
// with positioned reads, while one more thread asks the kernel to read the whole
// file ahead in order, 1 MiB a call, so that the disk stays busy while the readers
// take the page faults of the buffer; then the two counts.
//
//   floor_cold -fname PATH
#include <atomic>

#include "bench/floor.h"

namespace {

struct Ahead {
  int fd;
  std::size_t size;
  std::atomic<bool> done{false};
};

void* ReadAhead(void* arg) {
  auto& a = *static_cast<Ahead*>(arg);
  constexpr std::size_t kStep = std::size_t{1} << 20;
  for (std::size_t off = 0; off < a.size && !a.done.load(std::memory_order_relaxed); off += kStep) {
    posix_fadvise(a.fd, static_cast<off_t>(off), static_cast<off_t>(std::min(kStep, a.size - off)),
                  POSIX_FADV_WILLNEED);
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t size = 0;
  const int fd = floor_run::Open(argc, argv, size);
  std::uint8_t* const buf = floor_run::MapBuffer(size);
  floor_run::Part part[8];
  const int parts = floor_run::CutParts(fd, buf, size, std::size_t{128} << 20, part);
  Ahead ahead{fd, size};
  pthread_t ahead_thread;
  if (pthread_create(&ahead_thread, nullptr, ReadAhead, &ahead) != 0) floor_run::Fail("pthread");
  floor_run::OnThreads(floor_run::ReadPart, part, parts);
  ahead.done.store(true, std::memory_order_relaxed);
  pthread_join(ahead_thread, nullptr);
  floor_run::CheckEnd(fd, buf, size);
  close(fd);
  floor_run::CountAndReport(buf, size);
  return 0;
}
