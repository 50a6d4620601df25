// Hands the tool a standard input opened for overlapped I/O and checks its report.
// Such a handle's reads complete later, into the OVERLAPPED they were given, so a read
// that does not wait for them reports an error or has the system write into memory
// that is gone. The cases: a small file and a file read in parallel parts, each
// opened with no sharing, so that the tool cannot open it again for itself, and the
// client end of a named pipe.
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

// A name of its own under the temporary directory.
std::wstring ScratchName(const wchar_t* what) {
  wchar_t dir[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, dir);
  return std::wstring(dir, n) + L"chunkcount-" + what + L"-" +
         std::to_wstring(GetCurrentProcessId());
}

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
  const std::wstring name = ScratchName(L"overlapped");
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

struct Feed {
  HANDLE server;
  const std::string* content;
};

DWORD WINAPI FeedAndClose(LPVOID arg) {
  const Feed& f = *static_cast<Feed*>(arg);
  WriteAll(f.server, *f.content);
  CloseHandle(f.server);
  return 0;
}

// The tool's output for `content` through a named pipe whose client end, the tool's
// standard input, is opened for overlapped reads.
std::string FromPipe(const std::string& tool, const std::string& content) {
  const std::wstring name =
      L"\\\\.\\pipe\\chunkcount-overlapped-" + std::to_wstring(GetCurrentProcessId());
  const HANDLE server = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_OUTBOUND,
                                         PIPE_TYPE_BYTE | PIPE_WAIT, 1, 65536, 65536, 0, nullptr);
  if (server == INVALID_HANDLE_VALUE) return "(cannot make the pipe)";
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const HANDLE in = CreateFileW(name.c_str(), GENERIC_READ, kUnshared, &inherit, OPEN_EXISTING,
                                FILE_FLAG_OVERLAPPED, nullptr);
  if (in == INVALID_HANDLE_VALUE) {
    CloseHandle(server);
    return "(cannot open the pipe)";
  }
  Feed feed{server, &content};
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
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: overlapped_stdin TOOL.exe\n", stderr);
    return 2;
  }
  const std::string tool = argv[1];
  struct Case {
    const char* what;
    std::string content;
    bool pipe;
  };
  const std::vector<Case> cases = {
      {"a small file", "zzzzzzzzzzaaaaaaaaaaeeeee", false},
      {"a file read in parts", child::Pattern((std::size_t{24} << 20) + 5), false},
      {"a named pipe", child::Pattern((std::size_t{3} << 20) + 7), true},
  };
  int failed = 0;
  for (const Case& c : cases) {
    const std::string want = child::Report("/dev/stdin", c.content);
    const std::string got = c.pipe ? FromPipe(tool, c.content) : FromFile(tool, c.content);
    failed += child::Verdict(c.what, got == want, got, want);
  }
  return failed == 0 ? 0 : 1;
}
