#include "sys/read_file.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <utility>

#include "sys/buffer.h"
#include "sys/read_parts.h"

namespace sys {
namespace {

// ReadFile takes a 32-bit count; 1 GiB requests keep every one well under it.
constexpr std::size_t kMaxRequest = std::size_t{1} << 30;

// The name that reads the process's standard input on every system.
constexpr std::string_view kStdin = "/dev/stdin";

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Owns a handle and closes it when it goes; standard input's is borrowed, not owned.
struct Handle {
  HANDLE h = INVALID_HANDLE_VALUE;
  bool owned = true;

  Handle() = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (owned && h != INVALID_HANDLE_VALUE && h != nullptr) CloseHandle(h);
  }
};

int LastError() { return static_cast<int>(GetLastError()); }

// A pipe whose writer has closed, and a read at or past the end of a file, are both
// end of file.
bool IsEnd(DWORD err) { return err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF; }

// Whether a pipe's writer is still there after a read that returned no bytes. On
// Windows that is a writer's empty write, and its end is ERROR_BROKEN_PIPE; wine
// returns no bytes at the end of a Unix pipe, on which PeekNamedPipe fails.
bool WriterIsThere(HANDLE pipe) {
  DWORD avail = 0;
  return PeekNamedPipe(pipe, nullptr, 0, nullptr, &avail, nullptr) != 0;
}

// The positioned read of a synchronous handle: the offset goes in an OVERLAPPED.
// Every read of a disk file is one, so that the file pointer, which standard input
// shares with the parent, does not matter.
std::int64_t ReadAtOffset(std::intptr_t file, void* dst, std::size_t n, std::uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  const auto ask = static_cast<DWORD>(std::min(n, kMaxRequest));
  // The read's interface carries a handle as an integer, as it does a descriptor.
  // NOLINTNEXTLINE(performance-no-int-to-ptr)
  if (::ReadFile(reinterpret_cast<HANDLE>(file), dst, ask, &got, &at)) return got;
  if (IsEnd(GetLastError())) return 0;
  return -1;
}

// The size a disk file reports, 0 for anything else (pipes, consoles) or no size, or
// SIZE_MAX when it cannot be addressed with the byte the buffer adds.
std::size_t ReportedSize(HANDLE h) {
  LARGE_INTEGER size{};
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileSizeEx(h, &size) || size.QuadPart <= 0) {
    return 0;
  }
  const auto n = static_cast<std::uint64_t>(size.QuadPart);
  return n >= SIZE_MAX ? SIZE_MAX : static_cast<std::size_t>(n);
}

// One part of a parallel read: the bytes `span` names, into the buffer at `data`.
struct Part {
  HANDLE h;
  std::uint8_t* data;
  PartSpan* span;
  const ReadPlan* plan;
};

void ReadPart(Part& p, bool own_handle) {
  // The system runs one request at a time on a handle opened for synchronous I/O, so
  // parts that shared one would take turns. A part read on a thread opens the file
  // again for itself; where that fails it shares the first handle, which still works.
  Handle own;
  if (own_handle) {
    own.h = ReOpenFile(p.h, GENERIC_READ, kShareAll, 0);
  }
  const HANDLE h = own.h != INVALID_HANDLE_VALUE ? own.h : p.h;
  PartSpan& s = *p.span;
  while (s.got < s.want) {
    const std::size_t ask = std::min(s.want - s.got, p.plan->max_request);
    const std::int64_t n = p.plan->read_at(reinterpret_cast<std::intptr_t>(h),
                                           p.data + s.start + s.got, ask, s.start + s.got);
    if (n < 0) {
      s.err = LastError();
      return;
    }
    if (n == 0) return;  // the file is shorter than it said
    s.got += static_cast<std::size_t>(n);
  }
}

DWORD WINAPI ReadPartThread(LPVOID arg) {
  ReadPart(*static_cast<Part*>(arg), true);
  return 0;
}

// Reads the first `size` bytes of the file into `buf` on up to plan.readers()
// threads, one part each. Returns 0, with buf.size the bytes read up to the first
// short part, or the error of the first part that failed.
int ReadInParallel(HANDLE h, Buffer& buf, std::size_t size, const ReadPlan& plan) {
  PartSpan span[kMaxParts];
  const int parts = CutParts(size, kPartMin, plan.readers(), span);
  Part part[kMaxParts];
  HANDLE thread[kMaxParts] = {};
  for (int k = 0; k < parts; ++k) {
    part[k] = Part{h, buf.data, &span[k], &plan};
    // Part 0 is read here; a part whose thread cannot be had is read here too.
    if (k > 0) thread[k] = CreateThread(nullptr, 0, ReadPartThread, &part[k], 0, nullptr);
  }
  for (int k = 0; k < parts; ++k) {
    if (thread[k] == nullptr) ReadPart(part[k], false);
  }
  for (int k = 0; k < parts; ++k) {
    if (thread[k] != nullptr) {
      WaitForSingleObject(thread[k], INFINITE);
      CloseHandle(thread[k]);
    }
  }
  return PartsOutcome(span, parts, buf.size);
}

}  // namespace

ReadPlan DefaultPlan(int (*readers)()) {
  return ReadPlan{readers, kMaxRequest, ReadAtOffset, true};
}

ReadResult ReadFile(const std::string& path, const ReadPlan& plan) {
  ReadResult r;
  Handle file;
  if (path == kStdin) {
    file.h = GetStdHandle(STD_INPUT_HANDLE);
    file.owned = false;
    // A process started without standard input has none to read.
    if (file.h == nullptr) file.h = INVALID_HANDLE_VALUE, SetLastError(ERROR_INVALID_HANDLE);
    // A file on standard input is opened again, as opening /dev/stdin does on Linux,
    // so that it is read from its start and the position the process inherited,
    // which its parent shares, stays where it was.
    if (file.h != INVALID_HANDLE_VALUE && GetFileType(file.h) == FILE_TYPE_DISK) {
      const HANDLE again = ReOpenFile(file.h, GENERIC_READ, kShareAll, 0);
      if (again != INVALID_HANDLE_VALUE) file.h = again, file.owned = true;
    }
  } else {
    // Others may read, write, rename or delete the file meanwhile, as on Linux.
    file.h = CreateFileA(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  if (file.h == INVALID_HANDLE_VALUE) {
    r.err = OsError("open", path, LastError());
    return r;
  }
  const auto fail = [&](int code) {
    r.err = OsError("read", path, code);
    r.file = Buffer();
    return std::move(r);
  };
  constexpr int kNoMemory = ERROR_NOT_ENOUGH_MEMORY;

  // A disk file's buffer is committed once at its size, plus one byte so that the
  // read that meets end of file needs no growth. Windows refuses a commit it cannot
  // back there and then, so no budget of our own is needed.
  const std::size_t reported = ReportedSize(file.h);
  if (reported == SIZE_MAX) return fail(kNoMemory);  // at once, not after reading what fits
  const std::size_t first = reported > 0 ? reported + 1 : kUnknownSizeStart;
  Buffer& buf = r.file;
  if (!Reserve(buf, first)) return fail(kNoMemory);
  const bool pipe = GetFileType(file.h) == FILE_TYPE_PIPE;

  if (reported >= kParallelMin) {
    const int err = ReadInParallel(file.h, buf, reported, plan);
    if (err != 0) return fail(err);
  }
  // A file is read at offsets from its start, even standard input redirected from
  // one that was partly read before, as opening /dev/stdin does on Linux; after the
  // parallel parts the read goes on from where they stopped, in case the file grew.
  const bool disk = reported > 0;
  for (;;) {
    if (buf.size == buf.cap) {
      // More bytes than the file reported, or a stream: double.
      if (buf.cap > SIZE_MAX / 2 || !Reserve(buf, 2 * buf.cap)) return fail(kNoMemory);
    }
    const auto want =
        static_cast<DWORD>(std::min({buf.cap - buf.size, plan.max_request, kMaxRequest}));
    if (disk) {
      const std::int64_t n = ReadAtOffset(reinterpret_cast<std::intptr_t>(file.h),
                                          buf.data + buf.size, want, buf.size);
      if (n < 0) return fail(LastError());
      if (n == 0) return r;
      buf.size += static_cast<std::size_t>(n);
      continue;
    }
    DWORD got = 0;
    if (!::ReadFile(file.h, buf.data + buf.size, want, &got, nullptr)) {
      const DWORD err = GetLastError();
      if (IsEnd(err)) return r;
      if (pipe && err == ERROR_NO_DATA) {
        Sleep(1);  // a non-blocking pipe with nothing in it yet
        continue;
      }
      // A message longer than the room: its first part arrived, the rest follows.
      if (!(pipe && err == ERROR_MORE_DATA)) return fail(static_cast<int>(err));
    } else if (got == 0 && !(pipe && WriterIsThere(file.h))) {
      return r;
    }
    buf.size += got;
  }
}

}  // namespace sys
