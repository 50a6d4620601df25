// What the helper programs of the Windows checks share: starting the tool with a
// command line and standard handles of their choosing, taking its output, the report a
// content must give, and each case's line. Single-threaded.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace child {

// The tool's standard output, its standard error where taken, and its exit status,
// or `started` false.
struct Outcome {
  bool started = false;
  DWORD status = 0;
  std::string out;
  std::string err;
};

// UTF-16 of the UTF-8 `text`.
inline std::wstring Wide(const std::string& text) {
  if (text.empty()) return {};
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), w.data(), n);
  return w;
}

// UTF-8 of the UTF-16 `text`.
inline std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int in = static_cast<int>(text.size());
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), in, nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), in, s.data(), n, nullptr, nullptr);
  return s;
}

// A name of its own under the temporary directory, for `what`.
inline std::wstring ScratchName(const std::wstring& what) {
  wchar_t dir[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, dir);
  return std::wstring(dir, n) + L"chunkcount-" + what + L"-" +
         std::to_wstring(GetCurrentProcessId());
}

// What a child's standard handles are: `in` inheritable or nullptr for none; `out`
// inheritable, or nullptr for a pipe whose bytes become Outcome::out; standard error
// the helper's own, or with `take_err` a pipe whose bytes become Outcome::err.
struct Handles {
  HANDLE in = nullptr;
  HANDLE out = nullptr;
  bool take_err = false;
};

namespace detail {

// A pipe whose write end only is inherited, so that the child's end closes it.
inline bool ChildPipe(HANDLE& read_end, HANDLE& write_end) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return false;
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  return true;
}

inline void Drain(HANDLE read_end, std::string& into) {
  char chunk[65536];
  DWORD got = 0;
  while (ReadFile(read_end, chunk, sizeof chunk, &got, nullptr) && got > 0) into.append(chunk, got);
}

}  // namespace detail

// Runs the program `app`, or the one the first word of `line` names where `app` is
// empty, with the whole command line `line` (its first word the name the program is to
// see itself by) and the standard handles `h`, and waits for it to end.
inline Outcome Start(const std::wstring& app, std::wstring line, const Handles& h) {
  Outcome o;
  HANDLE out_read = nullptr;
  HANDLE out_write = h.out;
  HANDLE err_read = nullptr;
  HANDLE err_write = GetStdHandle(STD_ERROR_HANDLE);
  if (h.out == nullptr && !detail::ChildPipe(out_read, out_write)) return o;
  if (h.take_err && !detail::ChildPipe(err_read, err_write)) {
    if (out_read != nullptr) CloseHandle(out_read), CloseHandle(out_write);
    return o;
  }
  STARTUPINFOW start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = h.in;
  start.hStdOutput = out_write;
  start.hStdError = err_write;
  PROCESS_INFORMATION proc{};
  o.started = CreateProcessW(app.empty() ? nullptr : app.c_str(), line.data(), nullptr, nullptr,
                             TRUE, 0, nullptr, nullptr, &start, &proc) != 0;
  if (out_read != nullptr) CloseHandle(out_write);
  if (err_read != nullptr) CloseHandle(err_write);
  if (o.started) {
    // Standard error holds a few lines at most, which its pipe takes while the
    // output is read.
    if (out_read != nullptr) detail::Drain(out_read, o.out);
    if (err_read != nullptr) detail::Drain(err_read, o.err);
    WaitForSingleObject(proc.hProcess, INFINITE);
    GetExitCodeProcess(proc.hProcess, &o.status);
    CloseHandle(proc.hThread);
    CloseHandle(proc.hProcess);
  }
  if (out_read != nullptr) CloseHandle(out_read);
  if (err_read != nullptr) CloseHandle(err_read);
  return o;
}

// Runs `tool` with `args` (already quoted as the command line wants them), standard
// input `in` (inheritable, or nullptr for none) and standard error the helper's own,
// and waits for it to end.
inline Outcome Run(const std::string& tool, const std::string& args, HANDLE in) {
  return Start(L"", L"\"" + Wide(tool) + L"\" " + Wide(args), Handles{in});
}

// The bytes i % 251 for i in [0, n): every byte value but the top few, in a period
// that no power of two divides, so that a part read at a wrong offset shows.
inline std::string Pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 251);
  return s;
}

// The five lines the tool prints for `content` read under the name `name`.
inline std::string Report(const std::string& name, const std::string& content) {
  std::int64_t above = 0;
  for (const char c : content) above += static_cast<unsigned char>(c) > 100 ? 1 : 0;
  const std::string count = std::to_string(above);
  return "Attempting to read " + name + "\nThe file is " + std::to_string(content.size()) +
         " bytes\nbytes > 100: " + count + "\nChunk size: " + std::to_string(content.size() / 10) +
         "\n" + count + "\n";
}

// Prints the case's line, "ok: WHAT" or "FAILED: WHAT" with what the tool printed
// (and `want`, where one is given), and returns whether it failed, as 1 or 0.
inline int Verdict(const char* what, bool ok, const std::string& got,
                   const std::string& want = "") {
  std::printf("%s: %s\n", ok ? "ok" : "FAILED", what);
  if (!ok) std::printf("  got:\n%s", got.c_str());
  if (!ok && !want.empty()) std::printf("  want:\n%s", want.c_str());
  return ok ? 0 : 1;
}

}  // namespace child
