// Runs the tool on names a Windows user gives that the classic limit of 260
// characters or the ANSI code page would refuse: a file at the end of a path of over
// 400 characters, named with backslashes, with forward slashes, with . and ..
// parts, and with \\?\ before it, a file missing there, and a short name outside
// ASCII. Each report must name the file byte for byte as it was given.
//
//   long_names TOOL.exe
//
// Prints a line per case; exits 0 when every report is right, 1 otherwise.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/windows/child.h"

namespace {

bool WriteFileW(const std::wstring& name, const std::string& content) {
  const HANDLE h = CreateFileW((L"\\\\?\\" + name).c_str(), GENERIC_WRITE, 0, nullptr,
                               CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD wrote = 0;
  const bool ok =
      WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &wrote, nullptr) &&
      wrote == content.size();
  CloseHandle(h);
  return ok;
}

std::string Slashed(std::string s) {
  for (char& c : s) {
    if (c == '\\') c = '/';
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: long_names TOOL.exe\n", stderr);
    return 2;
  }
  const std::string tool = argv[1];
  const std::wstring base = child::ScratchName(L"long");
  // Ten levels of 40 characters, one of them outside ASCII.
  std::vector<std::wstring> dirs = {base};
  for (int k = 0; k < 10; ++k) {
    std::wstring part = k == 4 ? L"\u00fcn\u00efc\u00f8de-\u540d\u524d-" : L"level-";
    part += std::to_wstring(k);
    part.resize(40, L'x');
    dirs.push_back(dirs.back() + L"\\" + part);
  }
  int failed = 0;
  for (const std::wstring& d : dirs) {
    if (!CreateDirectoryW((L"\\\\?\\" + d).c_str(), nullptr) &&
        GetLastError() != ERROR_ALREADY_EXISTS) {
      std::printf("FAILED: cannot make %s\n", child::Utf8(d).c_str());
      failed = 1;
    }
  }
  const std::string content = child::Pattern(70000);
  const std::wstring deep = dirs.back() + L"\\file.bin";
  const std::wstring short_name = base + L"\\\u65e5\u672c\u8a9e \u00e9t\u00e9.txt";
  if (failed == 0 && !(WriteFileW(deep, content) && WriteFileW(short_name, content))) {
    std::printf("FAILED: cannot write the files\n");
    failed = 1;
  }
  const std::string d = child::Utf8(dirs.back());
  const std::string last = child::Utf8(dirs.back().substr(dirs.back().rfind(L'\\') + 1));
  struct Case {
    const char* what;
    std::string name;
    bool found;
  };
  const std::vector<Case> cases = {
      {"a path of over 400 characters", d + "\\file.bin", true},
      {"the same with forward slashes", Slashed(d) + "/file.bin", true},
      {"the same with . and .. parts", d + "\\.\\..\\" + last + "\\file.bin", true},
      {"the same with \\\\?\\ given", "\\\\?\\" + d + "\\file.bin", true},
      {"a file missing there", d + "\\missing.bin", false},
      {"a short name outside ASCII", child::Utf8(short_name), true},
  };
  const bool ready = failed == 0;
  for (const Case& c : cases) {
    if (!ready) break;
    const std::string got = child::Run(tool, "-fname \"" + c.name + "\"", nullptr).out;
    const std::string announced = "Attempting to read " + c.name + "\n";
    const std::string failure = announced + "open " + c.name + ": ";
    // The missing file's text is the system's; its line must follow the name as given.
    const bool ok =
        c.found ? got == child::Report(c.name, content)
                : got.starts_with(failure) && got.find('\n', failure.size()) + 1 == got.size();
    failed += child::Verdict(c.what, ok, got);
  }
  DeleteFileW((L"\\\\?\\" + deep).c_str());
  DeleteFileW((L"\\\\?\\" + short_name).c_str());
  for (auto it = dirs.rbegin(); it != dirs.rend(); ++it)
    RemoveDirectoryW((L"\\\\?\\" + *it).c_str());
  return failed == 0 ? 0 : 1;
}
