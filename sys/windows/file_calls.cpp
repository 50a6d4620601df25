// The Win32 calls of the whole-file read: handles, ReadFile at offsets and on
// streams, and threads. Windows refuses a commit it cannot back there and then, so
// the memory check is the system's own.
#include "sys/file_calls.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "sys/windows/handles.h"
#include "sys/windows/names.h"

namespace sys {
namespace {

// A pipe gives at most what its buffer holds per call, and a console a line, but the
// system may still prepare a request as large as asked: a stream is asked for no
// more than this at a time.
constexpr std::size_t kStreamRequest = std::size_t{1} << 20;

// The name that reads the process's standard input on every system.
constexpr std::string_view kStdin = "/dev/stdin";

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A pipe whose writer has closed, a named pipe whose server has disconnected, and a
// read at or past the end of a file are all end of file.
bool IsEnd(DWORD err) {
  return err == ERROR_BROKEN_PIPE || err == ERROR_PIPE_NOT_CONNECTED || err == ERROR_HANDLE_EOF;
}

// Whether a pipe's writer is still there after a read that returned no bytes. On
// Windows that is a writer's empty write, and its end is ERROR_BROKEN_PIPE; wine
// returns no bytes at the end of a Unix pipe, on which PeekNamedPipe fails.
bool WriterIsThere(HANDLE pipe) {
  DWORD avail = 0;
  return PeekNamedPipe(pipe, nullptr, 0, nullptr, &avail, nullptr) != 0;
}

// The read's interface carries a handle as an integer, as it does a descriptor.
HANDLE AsHandle(std::intptr_t file) {
  return reinterpret_cast<HANDLE>(file);  // NOLINT(performance-no-int-to-ptr)
}

// One ReadFile of up to `n` bytes at `offset` (which a stream ignores), finished
// before it returns on a synchronous and on an overlapped handle alike: a request
// still pending is waited for here, through `event` (made here when null), so that
// none outlives the OVERLAPPED in this frame. Returns TRUE with `got` set, or FALSE
// with the system's error set; for the first part of a message longer than `n`,
// FALSE with ERROR_MORE_DATA and `got` set.
BOOL ReadWhole(HANDLE h, void* dst, std::size_t n, std::uint64_t offset, HANDLE event, DWORD& got) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  // Manual reset, as GetOverlappedResult expects; parts reading at once each have
  // their own, so that none takes another's completion for its own.
  at.hEvent = event != nullptr ? event : CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (at.hEvent == nullptr) return FALSE;
  const auto ask = static_cast<DWORD>(std::min(n, kMaxRequest));
  const BOOL ok = Finish(h, ::ReadFile(h, dst, ask, nullptr, &at), at, got);
  if (event == nullptr) {
    const DWORD err = GetLastError();
    CloseHandle(at.hEvent);
    SetLastError(err);
  }
  return ok;
}

// The positioned read: every read of a disk file is one, so that where the file
// pointer stands, which standard input shares with the parent, does not matter.
std::int64_t ReadAtOffset(std::intptr_t file, void* dst, std::size_t n, std::uint64_t offset) {
  DWORD got = 0;
  if (ReadWhole(AsHandle(file), dst, n, offset, nullptr, got)) return got;
  if (IsEnd(GetLastError())) return 0;
  return -1;
}

// What a pipe, a console or another stream gives next.
std::int64_t ReadStream(ReadState& s, void* dst, std::size_t n) {
  const std::size_t ask = std::min(n, kStreamRequest);
  if (s.overlapped && s.done == nullptr) {
    s.done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (s.done == nullptr) return -1;
  }
  for (;;) {
    DWORD got = 0;
    // A synchronous stream is read at its own position, as it always was.
    const BOOL ok = s.overlapped ? ReadWhole(s.h, dst, ask, 0, s.done, got)
                                 : ::ReadFile(s.h, dst, static_cast<DWORD>(ask), &got, nullptr);
    if (!ok) {
      const DWORD err = GetLastError();
      if (IsEnd(err)) return 0;
      if (s.pipe && err == ERROR_NO_DATA) {
        Sleep(1);  // a non-blocking pipe with nothing in it yet
        continue;
      }
      // A message longer than the room: its first part arrived, the rest follows.
      if (!(s.pipe && err == ERROR_MORE_DATA)) return -1;
    } else if (got == 0 && s.pipe && WriterIsThere(s.h)) {
      continue;
    }
    return got;
  }
}

DWORD WINAPI RunPart(LPVOID part) {
  ReadPartThread(part);
  return 0;
}

}  // namespace

ReadState::~ReadState() {
  if (put_back) SetFilePointerEx(h, position, nullptr, FILE_BEGIN);
  if (owned && h != INVALID_HANDLE_VALUE && h != nullptr) CloseHandle(h);
  if (done != nullptr) CloseHandle(done);
}

ReadPlan DefaultPlan(int (*readers)()) { return ReadPlan{readers, kMaxRequest, ReadAtOffset}; }

int Open(ReadState& s, const std::string& path) {
  if (path == kStdin) {
    s.h = GetStdHandle(STD_INPUT_HANDLE);
    s.owned = false;
    // A process started without standard input has none to read.
    if (s.h == nullptr) s.h = INVALID_HANDLE_VALUE, SetLastError(ERROR_INVALID_HANDLE);
    // A file on standard input is opened again, as opening /dev/stdin does on Linux,
    // so that it is read from its start and the position the process inherited,
    // which its parent shares, stays where it was.
    if (s.h != INVALID_HANDLE_VALUE && GetFileType(s.h) == FILE_TYPE_DISK) {
      const HANDLE again = ReOpenFile(s.h, GENERIC_READ, kShareAll, 0);
      if (again != INVALID_HANDLE_VALUE) {
        s.h = again, s.owned = true;
      } else if (!IsOverlapped(s.h)) {
        // A handle opened without sharing cannot be opened again, and a positioned
        // read of a synchronous one moves its pointer: it is put back at the end.
        s.put_back = SetFilePointerEx(s.h, LARGE_INTEGER{}, &s.position, FILE_CURRENT) != 0;
      }
    }
  } else {
    const std::wstring name = OpenName(path);
    // The empty name, or one that is not text in the program's code page, names no
    // file, as CreateFileA would find.
    if (name.empty()) {
      SetLastError(path.empty() ? ERROR_PATH_NOT_FOUND : ERROR_NO_UNICODE_TRANSLATION);
      return LastError();
    }
    // Others may read, write, rename or delete the file meanwhile, as on Linux.
    s.h = CreateFileW(name.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  return s.h == INVALID_HANDLE_VALUE ? LastError() : 0;
}

std::size_t ReportedSize(ReadState& s) {
  const DWORD type = GetFileType(s.h);
  s.pipe = type == FILE_TYPE_PIPE;
  s.overlapped = IsOverlapped(s.h);
  // A disk file is read at offsets from its start even where it reports no size, as
  // each read names its offset.
  s.disk = type == FILE_TYPE_DISK;
  LARGE_INTEGER size{};
  if (!s.disk || !GetFileSizeEx(s.h, &size) || size.QuadPart <= 0) return 0;
  const auto n = static_cast<std::uint64_t>(size.QuadPart);
  return n >= kTooLarge ? kTooLarge : static_cast<std::size_t>(n);
}

bool LooksCached(ReadState& /*s*/, std::size_t /*reported*/) { return true; }

Granted Ask(ReadState& /*s*/, std::size_t want, std::size_t /*cache*/, bool /*slow*/) {
  return Granted{want, false, true};
}

void Charged(ReadState& /*s*/) {}

void ReadNoMoreThanAsked(ReadState& /*s*/) {}

std::intptr_t BeginPart(ReadState& s, const PartSpan& /*span*/, bool on_thread, bool /*advise*/) {
  // The system runs one request at a time on a handle opened for synchronous I/O, so
  // parts that shared one would take turns. A part read on a thread opens the file
  // again for itself; where that fails it shares the first handle, which still works.
  const HANDLE own = on_thread ? ReOpenFile(s.h, GENERIC_READ, kShareAll, 0) : INVALID_HANDLE_VALUE;
  return reinterpret_cast<std::intptr_t>(own != INVALID_HANDLE_VALUE ? own : s.h);
}

void EndPart(ReadState& s, std::intptr_t file) {
  if (AsHandle(file) != s.h) CloseHandle(AsHandle(file));
}

bool StartPart(PartThread& thread, void* part) {
  thread = CreateThread(nullptr, 0, RunPart, part, 0, nullptr);
  return thread != nullptr;
}

void JoinPart(PartThread& thread) {
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
}

bool StartPrefetch(ReadState& /*s*/, std::size_t /*size*/) { return false; }

void StopPrefetch(ReadState& /*s*/) {}

std::int64_t ReadNext(ReadState& s, void* dst, std::size_t n, std::size_t offset) {
  // A file is read at offsets from its start, even standard input redirected from
  // one that was partly read before, as opening /dev/stdin does on Linux.
  if (s.disk) return ReadAtOffset(reinterpret_cast<std::intptr_t>(s.h), dst, n, offset);
  return ReadStream(s, dst, n);
}

int LastError() { return static_cast<int>(GetLastError()); }

int NoMemoryError() { return ERROR_NOT_ENOUGH_MEMORY; }

}  // namespace sys
