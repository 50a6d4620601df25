#include "app/run.h"

#include "app/options.h"
#include "app/print.h"
#include "app/read_file.h"
#include "chunkcount/count.h"

namespace app {

void Run(FlagSet& options, int argc, char** argv) {
  Parse(options, argc, argv);
  Printf("Attempting to read %s\n", fname);
  const ReadResult r = ReadFile(fname);
  if (r.err) {
    Println(r.err->text);
    return;
  }
  const count::Piece file = Bytes(r.file);
  const auto l = static_cast<count::Count>(file.size());
  Printf("The file is %d bytes\n", l);
  Println("bytes > 100:", count::Chunk(file));
  Println("Chunk size:", count::ChunkSize(l));
  Println(count::CountChunks(file, l));
}

}  // namespace app
