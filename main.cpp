// chunkcount: counts the bytes of a file greater than 100, once in a single pass and
// once in ten chunks on concurrent workers, and reports both.
#include "app/run.h"
#include "app/startup.h"

int main(int argc, char** argv) {
  app::StartUp();
  app::Run(argc, argv);
  return 0;
}
