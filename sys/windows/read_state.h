// What the Win32 side of a whole-file read keeps for one read: the handle, and what
// kind of file it is. Internal to sys/.
#pragma once

#include <windows.h>

namespace sys {

using PartThread = HANDLE;

struct ReadState {
  HANDLE h = INVALID_HANDLE_VALUE;
  bool owned = true;  // standard input's handle is borrowed
  bool disk = false;  // read at its offsets; anything else is a stream
  bool pipe = false;

  ReadState() = default;
  ReadState(const ReadState&) = delete;
  ReadState& operator=(const ReadState&) = delete;
  ~ReadState();
};

}  // namespace sys
