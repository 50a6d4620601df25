// Hands the tool a standard input opened for overlapped I/O and checks its report.
// Such a handle's reads complete later, into the OVERLAPPED they were given, so a read
// that does not wait for them reports an error or has the system write into memory
// that is gone. The cases: a small file and a file read in parallel parts, each
// opened with no sharing, so that the tool cannot open it again for itself, and the
// client end of a named pipe, in byte mode and in message mode, where a message
// longer than a read's request arrives in parts (ERROR_MORE_DATA) that are all data.
//
//   overlapped_stdin TOOL.exe
//
// Prints a line per case; exits 0 when every report is right, 1 otherwise.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/windows/child.h"

namespace {

constexpr DWORD kUnshared = 0;

bool WriteAll(HANDLE h, const std::string& content) {
  std::size_t done = 0;
  while (done < content.size()) {
    DWORD wrote = 0;
    const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(content.size() - done, 1 << 20));
    if (!WriteFile(h, content.data() + done, ask, &wrote, nullptr)) return false;
    done += wrote;
  }
  return true;
}

// The tool's output for `content` in a file opened for overlapped reads, unshared.
std::string FromFile(const std::string& tool, const std::string& content) {
  const std::wstring name = child::ScratchName(L"overlapped");
  const HANDLE w = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (w == INVALID_HANDLE_VALUE) return "(cannot create the file)";
  const bool written = WriteAll(w, content);
  CloseHandle(w);
  std::string out = "(cannot write the file)";
  if (written) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const HANDLE in = CreateFileW(name.c_str(), GENERIC_READ, kUnshared, &inherit, OPEN_EXISTING,
                                  FILE_FLAG_OVERLAPPED, nullptr);
    if (in == INVALID_HANDLE_VALUE) {
      out = "(cannot open the file)";
    } else {
      out = child::Run(tool, "-fname /dev/stdin", in).out;
      CloseHandle(in);
    }
  }
  DeleteFileW(name.c_str());
  return out;
}

// How a pipe's writer sends `content`: as a byte stream, or as messages whose sizes
// go round `sizes`, each one WriteFile.
struct Feed {
  HANDLE server;
  const std::string* content;
  const std::vector<std::size_t>* sizes;  // empty: a byte stream
  bool written = false;                   // every write took all it was given
};

DWORD WINAPI FeedAndClose(LPVOID arg) {
  Feed& f = *static_cast<Feed*>(arg);
  if (f.sizes->empty()) {
    f.written = WriteAll(f.server, *f.content);
  } else {
    f.written = true;
    std::size_t done = 0;
    for (std::size_t k = 0; f.written && done < f.content->size(); ++k) {
      const std::size_t n = std::min((*f.sizes)[k % f.sizes->size()], f.content->size() - done);
      DWORD wrote = 0;
      f.written =
          WriteFile(f.server, f.content->data() + done, static_cast<DWORD>(n), &wrote, nullptr) &&
          wrote == n;
      done += n;
    }
  }
  CloseHandle(f.server);
  return 0;
}

// The tool's output for `content` through a named pipe whose client end is the tool's
// standard input, opened for overlapped reads or not, in byte mode or, where `sizes`
// are given, in message mode with messages of those sizes. A writer refused part of
// the content (the tool closed the pipe before the end) shows in the output.
std::string FromPipe(const std::string& tool, const std::string& content,
                     const std::vector<std::size_t>& sizes, bool overlapped) {
  const std::wstring name =
      L"\\\\.\\pipe\\chunkcount-overlapped-" + std::to_wstring(GetCurrentProcessId());
  const bool messages = !sizes.empty();
  const HANDLE server =
      CreateNamedPipeW(name.c_str(), PIPE_ACCESS_OUTBOUND,
                       (messages ? DWORD{PIPE_TYPE_MESSAGE} : DWORD{PIPE_TYPE_BYTE}) | PIPE_WAIT, 1,
                       65536, 65536, 0, nullptr);
  if (server == INVALID_HANDLE_VALUE) return "(cannot make the pipe)";
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  // Message reads are set on the client's handle, which takes FILE_WRITE_ATTRIBUTES.
  const HANDLE in =
      CreateFileW(name.c_str(), GENERIC_READ | FILE_WRITE_ATTRIBUTES, kUnshared, &inherit,
                  OPEN_EXISTING, overlapped ? FILE_FLAG_OVERLAPPED : 0, nullptr);
  if (in == INVALID_HANDLE_VALUE) {
    CloseHandle(server);
    return "(cannot open the pipe)";
  }
  DWORD mode = PIPE_READMODE_MESSAGE;
  if (messages && !SetNamedPipeHandleState(in, &mode, nullptr, nullptr)) {
    CloseHandle(server);
    CloseHandle(in);
    return "(cannot set message reads)";
  }
  Feed feed{server, &content, &sizes};
  const HANDLE writer = CreateThread(nullptr, 0, FeedAndClose, &feed, 0, nullptr);
  if (writer == nullptr) {
    CloseHandle(server);
    CloseHandle(in);
    return "(cannot start the writer)";
  }
  std::string out = child::Run(tool, "-fname /dev/stdin", in).out;
  CloseHandle(in);  // a writer still blocked on a tool that failed gives up
  WaitForSingleObject(writer, INFINITE);
  CloseHandle(writer);
  if (!feed.written) out += "(the writer was refused part of the content)\n";
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: overlapped_stdin TOOL.exe\n", stderr);
    return 2;
  }
  const std::string tool = argv[1];
  // Messages larger and smaller than the tool's requests (64 KiB at first, then up
  // to 1 MiB), an empty one among them, and messages all larger than the first.
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  const std::vector<std::size_t> odd = {1,      3,   4093, 65535,    65536,    65537, 0,
                                        100000, 999, kMiB, kMiB + 3, kMiB - 1, 7};
  const std::vector<std::size_t> hundred_k = {100000};
  const std::vector<std::size_t> bytes;
  struct Case {
    const char* what;
    std::string content;
    bool pipe;
    const std::vector<std::size_t>* sizes;
    bool overlapped;
  };
  const std::vector<Case> cases = {
      {"a small file", "zzzzzzzzzzaaaaaaaaaaeeeee", false, &bytes, true},
      {"a file read in parts", child::Pattern((std::size_t{24} << 20) + 5), false, &bytes, true},
      {"a named pipe", child::Pattern((3 * kMiB) + 7), true, &bytes, true},
      {"a message-mode pipe, messages of 0 B to 1 MiB + 3", child::Pattern(3000017), true, &odd,
       true},
      {"a message-mode pipe, messages of 100,000 bytes", child::Pattern(3000017), true, &hundred_k,
       true},
      {"a message-mode pipe read synchronously, messages of 0 B to 1 MiB + 3",
       child::Pattern(3000017), true, &odd, false},
  };
  int failed = 0;
  for (const Case& c : cases) {
    const std::string want = child::Report("/dev/stdin", c.content);
    const std::string got =
        c.pipe ? FromPipe(tool, c.content, *c.sizes, c.overlapped) : FromFile(tool, c.content);
    failed += child::Verdict(c.what, got == want, got, want);
  }
  return failed == 0 ? 0 : 1;
}
