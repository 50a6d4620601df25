// Preparing the process for a run. Main thread only.
#pragma once

namespace sys {

// Makes writes to a closed pipe, or past the file size limit, fail instead of ending
// the process, so that a reader that leaves early (`| head -1`) or a full output file
// does not change the exit status. Call once, first.
void PrepareProcess();

}  // namespace sys
