// Starts the tool with command lines as a Windows parent writes them, each split into
// arguments by the C runtime's rules (quotes, backslashes before quotes, tabs), and
// checks what reached the tool: the name it reports or the diagnostics and status it
// gives. Last, a name that UTF-8 cannot hold, a lone surrogate, beside a file whose
// name is the same with U+FFFD in its place: the tool must fail to open it, naming
// it, and never read that other file.
//
//   command_lines TOOL.exe
//
// Prints a line per case; exits 0 when every outcome is right, 1 otherwise.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/windows/child.h"

namespace {

bool WriteWhole(const std::wstring& name, const std::string& content) {
  const HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD wrote = 0;
  const bool ok =
      WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &wrote, nullptr) &&
      wrote == content.size();
  CloseHandle(h);
  return ok;
}

// What a run must give: the report of `content` under `name` (status 0), the failed
// open of `name` (status 0, the system's text not checked), or `err` with status 2.
struct Want {
  enum Kind { kReport, kNoFile, kUsage } kind;
  std::string name;  // the name the tool must have been given, as UTF-8
  std::string err = {};
};

bool Matches(const child::Outcome& o, const Want& w, const std::string& content) {
  if (!o.started) return false;
  switch (w.kind) {
    case Want::kReport:
      return o.status == 0 && o.err.empty() && o.out == child::Report(w.name, content);
    case Want::kNoFile: {
      const std::string failure = "Attempting to read " + w.name + "\nopen " + w.name + ": ";
      return o.status == 0 && o.err.empty() && o.out.starts_with(failure) &&
             o.out.find('\n', failure.size()) + 1 == o.out.size();
    }
    case Want::kUsage: return o.status == 2 && o.out.empty() && o.err == w.err;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: command_lines TOOL.exe\n", stderr);
    return 2;
  }
  const std::string tool = argv[1];
  const std::wstring dir = child::ScratchName(L"lines");
  const std::string content = "zzzzzzzzzzaaaaaaaaaaeeeee";
  const std::string other = "the file of another name ~~~";
  const std::wstring spaced = dir + L"\\a b.txt";
  const std::wstring plain = dir + L"\\sample.txt";
  const std::wstring wide = dir + L"\\\u00e9t\u00e9 \u540d\u524d.txt";
  // The name given and the one the C runtime's UTF-8 would make of it.
  const std::wstring lone = dir + L"\\x\xD800.txt";
  const std::wstring replaced = dir + L"\\x\xFFFD.txt";
  if (!CreateDirectoryW(dir.c_str(), nullptr) || !WriteWhole(spaced, content) ||
      !WriteWhole(plain, content) || !WriteWhole(wide, content) || !WriteWhole(replaced, other)) {
    std::printf("FAILED: cannot write the files in %s\n", child::Utf8(dir).c_str());
    return 1;
  }
  const std::string d = child::Utf8(dir);
  const auto usage = [](const std::string& prog) {
    return "Usage of " + prog + ":\n  -fname=\"\": name of the file to be chunked\n";
  };
  struct Case {
    const char* what;
    std::wstring prog;  // the command line's first word; the tool's quoted path if empty
    std::wstring args;
    Want want;
  };
  const std::vector<Case> cases = {
      {"a plain name",
       L"",
       L"-fname " + dir + L"\\sample.txt",
       {Want::kReport, d + "\\sample.txt"}},
      {"a quoted name with a space",
       L"",
       L"-fname \"" + dir + L"\\a b.txt\"",
       {Want::kReport, d + "\\a b.txt"}},
      {"the whole -fname=NAME quoted",
       L"",
       L"\"-fname=" + dir + L"\\a b.txt\"",
       {Want::kReport, d + "\\a b.txt"}},
      {"quotes inside a word",
       L"",
       L"-fname " + dir + L"\\a\" \"b.txt",
       {Want::kReport, d + "\\a b.txt"}},
      {"two dashes and a quoted name",
       L"",
       L"--fname \"" + dir + L"\\a b.txt\"",
       {Want::kReport, d + "\\a b.txt"}},
      {"a tab between the option and its value",
       L"",
       L"-fname\t" + dir + L"\\sample.txt",
       {Want::kReport, d + "\\sample.txt"}},
      {"a name outside ASCII",
       L"",
       L"-fname \"" + wide + L"\"",
       {Want::kReport, child::Utf8(wide)}},
      {"an escaped quote", L"", L"-fname a\\\"b", {Want::kNoFile, "a\"b"}},
      {"an escaped backslash and quote", L"", L"-fname a\\\\\\\"b", {Want::kNoFile, "a\\\"b"}},
      {"backslashes before a closing quote", L"", L"-fname \"a\\\\\"", {Want::kNoFile, "a\\"}},
      {"backslashes before no quote", L"", L"-fname a\\\\b", {Want::kNoFile, "a\\\\b"}},
      {"a doubled quote inside quotes", L"", L"-fname \"a\"\"b\"", {Want::kNoFile, "a\"b"}},
      {"an empty quoted name", L"", L"-fname \"\"", {Want::kNoFile, ""}},
      {"a wildcard, not expanded",
       L"",
       L"-fname " + dir + L"\\*.txt",
       {Want::kNoFile, d + "\\*.txt"}},
      {"an unknown option",
       L"",
       L"-x",
       {Want::kUsage, "", "flag provided but not defined: -x\n" + usage(tool)}},
      {"help", L"", L"--help", {Want::kUsage, "", usage(tool)}},
      {"the program's own name for itself",
       L"tally",
       L"-fname",
       {Want::kUsage, "", "flag needs an argument: -fname\n" + usage("tally")}},
      {"a lone surrogate, beside the file named with U+FFFD",
       L"",
       L"-fname \"" + lone + L"\"",
       {Want::kNoFile, d + "\\x\xED\xA0\x80.txt"}},
  };
  int failed = 0;
  for (const Case& c : cases) {
    const std::wstring first = c.prog.empty() ? L"\"" + child::Wide(tool) + L"\"" : c.prog;
    const child::Outcome o =
        child::Start(c.prog.empty() ? L"" : child::Wide(tool), first + L" " + c.args,
                     child::Handles{nullptr, nullptr, true});
    const std::string got = o.out + (o.err.empty() ? "" : "--- stderr\n" + o.err) + "--- status " +
                            std::to_string(o.status) + "\n";
    failed += child::Verdict(c.what, Matches(o, c.want, content), got);
  }
  DeleteFileW(spaced.c_str());
  DeleteFileW(plain.c_str());
  DeleteFileW(wide.c_str());
  DeleteFileW(replaced.c_str());
  RemoveDirectoryW(dir.c_str());
  return failed == 0 ? 0 : 1;
}
