// Serves a named pipe to the tool, which opens it by name (-fname \\.\pipe\NAME),
// and checks that the report has every byte, whichever way the server ends: flushing,
// disconnecting and closing (the pattern of the system's pipe-server samples, after
// which the client's read fails with ERROR_PIPE_NOT_CONNECTED), or closing alone
// (ERROR_BROKEN_PIPE).
//
//   pipe_server TOOL.exe
//
// Prints a line per case; exits 0 when every report is right, 1 otherwise.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/windows/child.h"

namespace {

struct Serve {
  HANDLE pipe;
  const std::string* content;
  bool disconnect;
};

DWORD WINAPI ServeOnce(LPVOID arg) {
  const Serve& s = *static_cast<Serve*>(arg);
  // A client that connected before the call is ERROR_PIPE_CONNECTED.
  if (ConnectNamedPipe(s.pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED) {
    std::size_t done = 0;
    while (done < s.content->size()) {
      DWORD wrote = 0;
      const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(s.content->size() - done, 65536));
      if (!WriteFile(s.pipe, s.content->data() + done, ask, &wrote, nullptr)) break;
      done += wrote;
    }
    if (s.disconnect) {
      FlushFileBuffers(s.pipe);  // returns once the client has read everything
      DisconnectNamedPipe(s.pipe);
    }
  }
  CloseHandle(s.pipe);
  return 0;
}

// The tool's output for `content`, served once on a new pipe.
std::string Served(const std::string& tool, const std::string& name, const std::string& content,
                   bool disconnect) {
  const HANDLE pipe = CreateNamedPipeW(child::Wide(name).c_str(), PIPE_ACCESS_OUTBOUND,
                                       PIPE_TYPE_BYTE | PIPE_WAIT, 1, 65536, 65536, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) return "(cannot make the pipe)";
  Serve serve{pipe, &content, disconnect};
  const HANDLE server = CreateThread(nullptr, 0, ServeOnce, &serve, 0, nullptr);
  if (server == nullptr) {
    CloseHandle(pipe);
    return "(cannot start the server)";
  }
  std::string out = child::Run(tool, "-fname " + name, nullptr).out;
  // A tool that never connected, or stopped reading, leaves the server waiting: a
  // client of our own takes the rest.
  if (WaitForSingleObject(server, 2000) == WAIT_TIMEOUT) {
    const HANDLE rest =
        CreateFileW(child::Wide(name).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (rest != INVALID_HANDLE_VALUE) {
      char chunk[65536];
      DWORD got = 0;
      while (ReadFile(rest, chunk, sizeof chunk, &got, nullptr) && got > 0) {
      }
      CloseHandle(rest);
    }
    WaitForSingleObject(server, INFINITE);
  }
  CloseHandle(server);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: pipe_server TOOL.exe\n", stderr);
    return 2;
  }
  const std::string tool = argv[1];
  const std::string name =
      "\\\\.\\pipe\\chunkcount-server-" + std::to_string(GetCurrentProcessId());
  const std::string content = child::Pattern(300000);
  struct Case {
    const char* what;
    bool disconnect;
  };
  const std::vector<Case> cases = {
      {"the server flushes, disconnects and closes", true},
      {"the server closes", false},
  };
  int failed = 0;
  for (const Case& c : cases) {
    const std::string want = child::Report(name, content);
    const std::string got = Served(tool, name, content, c.disconnect);
    failed += child::Verdict(c.what, got == want, got, want);
  }
  return failed == 0 ? 0 : 1;
}
