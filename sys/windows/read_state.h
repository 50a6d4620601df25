// What the Win32 side of a whole-file read keeps for one read: the handle, what kind
// of file it is, and how its reads complete. Internal to sys/.
#pragma once

#include <windows.h>

namespace sys {

using PartThread = HANDLE;

struct ReadState {
  HANDLE h = INVALID_HANDLE_VALUE;
  bool owned = true;  // standard input's handle is borrowed
  bool disk = false;  // read at its offsets; anything else is a stream
  bool pipe = false;
  bool overlapped = false;  // its reads complete later, into their OVERLAPPED
  HANDLE done = nullptr;    // the event of a stream's overlapped reads, made at the first
  // Standard input's file pointer, which the parent shares, where the reads move it:
  // put back when the read ends.
  bool put_back = false;
  LARGE_INTEGER position{};

  ReadState() = default;
  ReadState(const ReadState&) = delete;
  ReadState& operator=(const ReadState&) = delete;
  ~ReadState();
};

}  // namespace sys
