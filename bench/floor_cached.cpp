// The floor for a cached file: the tool's report from the least work its rules
// allow. Parts of at least 8 MiB, at most one per processor and at most eight, are
// read at once with positioned reads, each thread taking the page faults of its own
// part of the buffer; then the two counts.
//
//   floor_cached -fname PATH
#include "bench/floor.h"

int main(int argc, char** argv) {
  std::size_t size = 0;
  const int fd = floor_run::Open(argc, argv, size);
  std::uint8_t* const buf = floor_run::MapBuffer(size);
  floor_run::Part part[8];
  const int parts = floor_run::CutParts(fd, buf, size, std::size_t{8} << 20, part);
  floor_run::OnThreads(floor_run::ReadPart, part, parts);
  floor_run::CheckEnd(fd, buf, size);
  close(fd);
  floor_run::CountAndReport(buf, size);
  return 0;
}
