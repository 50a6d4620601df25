// The calls of one system that the whole-file read (read_file.cpp) makes: opening the
// file, its size, its reads, the threads of its parts and the memory check of its
// buffer. Each system defines them, and its ReadState, in its own file_calls.cpp and
// read_state.h. Internal to sys/; one ReadState per read, used by one thread except
// where a part says otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "sys/granted.h"
#include "sys/read_file.h"
#include "sys/read_parts.h"

#if defined(_WIN32)
#include "sys/windows/read_state.h"
#else
#include "sys/linux/read_state.h"
#endif

namespace sys {

// The most bytes one read call asks for: 1 GiB keeps every request under what one call
// transfers (Linux: 0x7ffff000 bytes; Windows: a 32-bit count), so that files over
// 2 GiB and 4 GiB read whole.
inline constexpr std::size_t kMaxRequest = std::size_t{1} << 30;

// ReportedSize's answer for a file whose size, plus the byte the buffer adds, cannot
// be addressed (a file over 4 GiB on a 32-bit target).
inline constexpr std::size_t kTooLarge = SIZE_MAX;

// Opens `path` into `s`, "/dev/stdin" being the process's standard input. Returns 0
// or the system's error. What is opened is closed when `s` ends.
int Open(ReadState& s, const std::string& path);

// The size the open file reports: 0 when it reports none (pipes, terminals, /proc
// files), or kTooLarge.
std::size_t ReportedSize(ReadState& s);

// Whether the file's first bytes are in memory already, taken as a sign for the rest.
bool LooksCached(ReadState& s, std::size_t reported);

// Grants up to `want` more bytes of buffer, as the memory the process may take
// allows (see Granted). `cache` is the page cache the read will fill, and `slow` a
// read that waits on a device or a writer.
Granted Ask(ReadState& s, std::size_t want, std::size_t cache, bool slow);

// Tells the memory check that what it granted is now in use.
void Charged(ReadState& s);

// Asks the system to read no more of the file than each request asks for.
void ReadNoMoreThanAsked(ReadState& s);

// The file through which a part reads `span`: on a thread, one of its own where the
// system would make parts sharing one take turns. With `advise`, the system is asked
// to read the part ahead. EndPart lets the file go. Called from the part's thread.
std::intptr_t BeginPart(ReadState& s, const PartSpan& span, bool on_thread, bool advise);
void EndPart(ReadState& s, std::intptr_t file);

// Runs ReadPartThread(part) on a thread of its own; false, having started none, when
// the system refuses one. JoinPart waits for it to end.
bool StartPart(PartThread& thread, void* part);
void JoinPart(PartThread& thread);
void* ReadPartThread(void* part);  // the read's, in read_file.cpp

// Has the system read the first `size` bytes ahead, in order, until StopPrefetch;
// false where it does not (then StopPrefetch is not called).
bool StartPrefetch(ReadState& s, std::size_t size);
void StopPrefetch(ReadState& s);

// Reads up to `n` bytes into `dst`: at `offset` of a file, or what a stream gives
// next. Returns the bytes read, 0 at end of file, or -1 with LastError() set.
std::int64_t ReadNext(ReadState& s, void* dst, std::size_t n, std::size_t offset);

// The system's error of the last call that failed on this thread.
int LastError();

// The system's error for memory that cannot be had.
int NoMemoryError();

}  // namespace sys
