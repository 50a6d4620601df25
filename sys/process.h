// Preparing the process for a run. Main thread only.
#pragma once

namespace sys {

// Makes writes to a closed pipe fail instead of ending the process, so that a reader
// that leaves early (`| head -1`) does not change the exit status. Call once, first.
void PrepareProcess();

}  // namespace sys
