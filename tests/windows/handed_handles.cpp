// Hands the tool standard handles as a parent program may open them, and checks the
// report and what the parent sees afterwards: a file on standard input at a position
// the parent set, opened with and without sharing (the tool cannot open an unshared
// one again, and must still leave the parent's position where it was), and standard
// output a file or a pipe opened for overlapped I/O, whose writes complete later and
// need an OVERLAPPED (a file's with an offset, as its position does not move).
//
//   handed_handles TOOL.exe
//
// Prints a line per case; exits 0 when every outcome is right, 1 otherwise.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/windows/child.h"

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool WriteWhole(const std::wstring& name, const std::string& content) {
  const HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  std::size_t done = 0;
  bool ok = true;
  while (ok && done < content.size()) {
    DWORD wrote = 0;
    const auto ask = static_cast<DWORD>(std::min<std::size_t>(content.size() - done, 1 << 20));
    ok = WriteFile(h, content.data() + done, ask, &wrote, nullptr) && wrote > 0;
    done += wrote;
  }
  CloseHandle(h);
  return ok;
}

std::string ReadWhole(const std::wstring& name) {
  const HANDLE h = CreateFileW(name.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  std::string s;
  if (h == INVALID_HANDLE_VALUE) return "(cannot open the output)";
  char chunk[65536];
  DWORD got = 0;
  while (ReadFile(h, chunk, sizeof chunk, &got, nullptr) && got > 0) s.append(chunk, got);
  CloseHandle(h);
  return s;
}

// What went wrong besides the report: a status or standard error that a run which
// reached its report must not have.
std::string Aside(const child::Outcome& o) {
  if (!o.started) return "(the tool did not start)\n";
  std::string s;
  if (o.status != 0) s += "(status " + std::to_string(o.status) + ")\n";
  if (!o.err.empty()) s += "(standard error: " + o.err + ")\n";
  return s;
}

// The report for `content` on a standard input opened with `share`, its position set
// to `at` before the tool starts, and the position the parent sees afterwards when it
// is not `at`.
std::string FromPositioned(const std::string& tool, const std::string& content, DWORD share,
                           LONG at) {
  const std::wstring name = child::ScratchName(L"positioned");
  if (!WriteWhole(name, content)) return "(cannot write the file)";
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const HANDLE in = CreateFileW(name.c_str(), GENERIC_READ, share, &inherit, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  std::string out = "(cannot open the file)";
  if (in != INVALID_HANDLE_VALUE) {
    SetFilePointer(in, at, nullptr, FILE_BEGIN);
    const child::Outcome o = child::Start(L"", L"\"" + child::Wide(tool) + L"\" -fname /dev/stdin",
                                          child::Handles{in, nullptr, true});
    out = o.out + Aside(o);
    LARGE_INTEGER pos{};
    SetFilePointerEx(in, LARGE_INTEGER{}, &pos, FILE_CURRENT);
    if (pos.QuadPart != at) out += "(the position is now " + std::to_string(pos.QuadPart) + ")\n";
    CloseHandle(in);
  }
  DeleteFileW(name.c_str());
  return out;
}

// The bytes the tool writes, reading `input`, to a standard output file opened for
// overlapped I/O that holds `before` and is at its end.
std::string ToOverlappedFile(const std::string& tool, const std::string& input,
                             const std::string& before) {
  const std::wstring name = child::ScratchName(L"overlapped-out");
  if (!WriteWhole(name, before)) return "(cannot write the output file)";
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const HANDLE out = CreateFileW(name.c_str(), GENERIC_WRITE, kShareAll, &inherit, OPEN_EXISTING,
                                 FILE_FLAG_OVERLAPPED, nullptr);
  if (out == INVALID_HANDLE_VALUE) return "(cannot open the output file)";
  LARGE_INTEGER end{};
  end.QuadPart = static_cast<LONGLONG>(before.size());
  SetFilePointerEx(out, end, nullptr, FILE_BEGIN);
  const child::Outcome o =
      child::Start(L"", L"\"" + child::Wide(tool) + L"\" -fname \"" + child::Wide(input) + L"\"",
                   child::Handles{nullptr, out, true});
  CloseHandle(out);
  std::string got = ReadWhole(name) + Aside(o);
  DeleteFileW(name.c_str());
  return got;
}

// The bytes the tool writes, reading `input`, to a standard output that is the
// client end of a named pipe opened for overlapped I/O.
std::string ToOverlappedPipe(const std::string& tool, const std::string& input) {
  const std::wstring name =
      L"\\\\.\\pipe\\chunkcount-out-" + std::to_wstring(GetCurrentProcessId());
  // Large enough to hold the report until the tool has ended.
  const HANDLE server = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND,
                                         PIPE_TYPE_BYTE | PIPE_WAIT, 1, 65536, 65536, 0, nullptr);
  if (server == INVALID_HANDLE_VALUE) return "(cannot make the pipe)";
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const HANDLE out = CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING,
                                 FILE_FLAG_OVERLAPPED, nullptr);
  if (out == INVALID_HANDLE_VALUE) {
    CloseHandle(server);
    return "(cannot open the pipe)";
  }
  const child::Outcome o =
      child::Start(L"", L"\"" + child::Wide(tool) + L"\" -fname \"" + child::Wide(input) + L"\"",
                   child::Handles{nullptr, out, true});
  CloseHandle(out);
  std::string got;
  char chunk[65536];
  DWORD n = 0;
  while (ReadFile(server, chunk, sizeof chunk, &n, nullptr) && n > 0) got.append(chunk, n);
  CloseHandle(server);
  return got + Aside(o);
}

// What a run shows besides its report when standard output cannot be written at
// all: a pipe whose reader has gone, or a file opened only for reading. As on Linux,
// that is status 0 and nothing on standard error, so nothing is returned.
std::string ToRefused(const std::string& tool, const std::string& input, bool pipe) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE out = INVALID_HANDLE_VALUE;
  HANDLE reader = nullptr;
  if (pipe) {
    if (!CreatePipe(&reader, &out, &inherit, 0)) return "(cannot make the pipe)";
    CloseHandle(reader);
  } else {
    out = CreateFileW(child::Wide(input).c_str(), GENERIC_READ, kShareAll, &inherit, OPEN_EXISTING,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) return "(cannot open the file)";
  }
  const child::Outcome o =
      child::Start(L"", L"\"" + child::Wide(tool) + L"\" -fname \"" + child::Wide(input) + L"\"",
                   child::Handles{nullptr, out, true});
  CloseHandle(out);
  return Aside(o);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: handed_handles TOOL.exe\n", stderr);
    return 2;
  }
  const std::string tool = argv[1];
  int failed = 0;

  const std::string sample = "zzzzzzzzzzaaaaaaaaaaeeeee";
  const std::string parts = child::Pattern((std::size_t{24} << 20) + 5);
  struct Positioned {
    const char* what;
    const std::string* content;
    DWORD share;
  };
  const std::vector<Positioned> positioned = {
      {"standard input unshared at position 5: the report, the position kept", &sample, 0},
      {"standard input shared at position 5: the report, the position kept", &sample, kShareAll},
      {"standard input unshared at position 5, read in parts: the report, the position kept",
       &parts, 0},
  };
  for (const Positioned& c : positioned) {
    const std::string want = child::Report("/dev/stdin", *c.content);
    const std::string got = FromPositioned(tool, *c.content, c.share, 5);
    failed += child::Verdict(c.what, got == want, got, want);
  }

  const std::wstring input = child::ScratchName(L"input");
  if (!WriteWhole(input, sample)) {
    std::printf("FAILED: cannot write the input file\n");
    return 1;
  }
  const std::string name = child::Utf8(input);
  const std::string report = child::Report(name, sample);
  const std::string head = "written before\n";
  struct Output {
    const char* what;
    std::string want;
    std::string got;
  };
  const std::vector<Output> outputs = {
      {"standard output an overlapped file", report, ToOverlappedFile(tool, name, "")},
      {"standard output an overlapped file, after what it held", head + report,
       ToOverlappedFile(tool, name, head)},
      {"standard output an overlapped pipe", report, ToOverlappedPipe(tool, name)},
      {"standard output a pipe with no reader: status 0, nothing said", "",
       ToRefused(tool, name, true)},
      {"standard output a file open only for reading: status 0, nothing said", "",
       ToRefused(tool, name, false)},
  };
  for (const Output& c : outputs) failed += child::Verdict(c.what, c.got == c.want, c.got, c.want);
  DeleteFileW(input.c_str());
  return failed == 0 ? 0 : 1;
}
