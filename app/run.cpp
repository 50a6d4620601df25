#include "app/run.h"

#include <algorithm>

#include "app/options.h"
#include "app/print.h"
#include "chunkcount/count.h"
#include "chunkcount/parallelism.h"
#include "sys/processors.h"
#include "sys/read_file.h"

namespace app {
namespace {

// Readers of a large file's parts: the degree of parallelism, and under a CPU quota
// no more than it allows, since readers beyond it are throttled for whole scheduler
// periods.
int Readers() {
  const int quota = sys::CpuQuota();
  const int n = count::Parallelism();
  return quota > 0 ? std::min(n, quota) : n;
}

}  // namespace

void Run(int argc, char** argv) {
  Parse(argc, argv);
  Printf("Attempting to read %s\n", fname);
  sys::ReadResult r = sys::ReadFile(fname, sys::DefaultPlan(Readers));
  if (r.err) {
    Println(r.err->text);
    return;
  }
  const count::Piece file = sys::Bytes(r.file);
  const auto l = static_cast<count::Count>(file.size());
  Printf("The file is %d bytes\n", l);
  Println("bytes > 100:", count::Chunk(file));
  Println("Chunk size:", count::ChunkSize(l));
  Println(count::CountChunks(file, l));
  // The process ends with the run: unmapping a large buffer here, where the workers'
  // threads may still be there to be told of it, takes longer than the end does. But
  // memory that the next run needs is freed here, where it is sure to be free before
  // the process is seen to end.
  if (!r.give_back) sys::LeaveForExit(r.file);
}

}  // namespace app
