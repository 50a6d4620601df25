// The floor for a cached file: the tool's report from the least work its rules
// allow. Parts of at least 8 MiB, at most one per processor and at most eight, are
// read at once with positioned reads, each thread taking the page faults of its own
// part of the buffer; then the two counts.
//
//   floor_cached -fname PATH
#include "bench/floor.h"

namespace {

struct Part {
  int fd;
  std::uint8_t* buf;
  std::size_t start;
  std::size_t n;
};

void* ReadPart(void* arg) {
  const auto& p = *static_cast<const Part*>(arg);
  floor_run::ReadRange(p.fd, p.buf, p.start, p.n);
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t size = 0;
  const int fd = floor_run::Open(argc, argv, size);
  std::uint8_t* const buf = floor_run::MapBuffer(size);
  constexpr std::size_t kPartMin = std::size_t{8} << 20;
  const int parts = static_cast<int>(std::clamp<std::size_t>(
      size / kPartMin, 1, static_cast<std::size_t>(std::min(floor_run::Processors(), 8))));
  Part part[8];
  const std::size_t each = size / static_cast<std::size_t>(parts);
  for (int k = 0; k < parts; ++k) {
    const std::size_t start = each * static_cast<std::size_t>(k);
    part[k] = Part{fd, buf, start, k + 1 < parts ? each : size - start};
  }
  floor_run::OnThreads(ReadPart, part, parts);
  floor_run::CheckEnd(fd, buf, size);
  close(fd);
  floor_run::CountAndReport(buf, size);
  return 0;
}
