// What the I/O of a handle the process was handed needs: whether the system completes
// it later (a handle opened for overlapped I/O), and the count of a call that was
// given an OVERLAPPED. Internal to sys/windows/; thread-safe.
#pragma once

#include <windows.h>
#include <winternl.h>

namespace sys {

// Whether `h` was opened for overlapped I/O, so that the system completes a call on
// it later, writing into its OVERLAPPED, and keeps no position for it; an inherited
// handle may be either. Taken as overlapped where the system does not say.
inline bool IsOverlapped(HANDLE h) {
  // FILE_INFORMATION_CLASS's FileModeInformation, which winternl.h need not name.
  constexpr int kFileModeInformation = 16;
  IO_STATUS_BLOCK io{};
  ULONG mode = 0;
  const NTSTATUS st = NtQueryInformationFile(
      h, &io, &mode, sizeof mode, static_cast<FILE_INFORMATION_CLASS>(kFileModeInformation));
  return st < 0 || (mode & (FILE_SYNCHRONOUS_IO_ALERT | FILE_SYNCHRONOUS_IO_NONALERT)) == 0;
}

// Finishes a ReadFile or WriteFile that was given `at` and returned `ok`: waits for it
// where it is still pending, and takes its count from `at` in every case, since on an
// overlapped handle the call's own count is not to be trusted, and is left unset where
// a message is longer than the read (ERROR_MORE_DATA, which is data, with the rest to
// follow). Returns TRUE with `count` set, FALSE with the system's error set (and
// `count` set too for ERROR_MORE_DATA).
inline BOOL Finish(HANDLE h, BOOL ok, OVERLAPPED& at, DWORD& count) {
  count = 0;
  if (!ok && GetLastError() != ERROR_IO_PENDING && GetLastError() != ERROR_MORE_DATA) {
    return FALSE;
  }
  return GetOverlappedResult(h, &at, &count, TRUE);
}

}  // namespace sys
