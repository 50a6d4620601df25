// The run: parse the command line, read the named file whole and write the report.
// Main thread only.
#pragma once

namespace app {

// Parses the arguments (exiting with status 2 on a command-line error or -help),
// announces the file named by `fname`, reads it, and prints its size, the
// sequential count, the chunk size and the ten-chunk total. A failed read prints its
// error instead of the rest. Returns normally in both cases; the process then exits
// with status 0.
void Run(int argc, char** argv);

}  // namespace app
