/*
 * Converts text between the program's code page and UTF-16, and builds from a path the wide name
 * that opens it. Wide and Narrow ask the system for the converted length, allocate exactly that,
 * then convert. ProgramText does the same outside UTF-8 but encodes UTF-8 by hand, and OpenName
 * builds on Wide. No state is kept, and a failed conversion comes back as an empty string.
 */
#include "sys/windows/names.h"

#include <windows.h>

#include <climits>

namespace sys {

std::wstring Wide(std::string_view text) {
  if (text.empty() || text.size() > INT_MAX) return {};
  const int in = static_cast<int>(text.size());
  // Invalid bytes fail rather than become U+FFFD, which could name another file.
  const int n = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), in, nullptr, 0);
  if (n <= 0) return {};
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), in, w.data(), n);
  return w;
}

std::string Narrow(std::wstring_view text) {
  if (text.empty() || text.size() > INT_MAX) return {};
  const int in = static_cast<int>(text.size());
  // With no flags, a character the code page lacks is replaced rather than refused, so the result
  // may not convert back to the same text.
  const int n = WideCharToMultiByte(CP_ACP, 0, text.data(), in, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string s(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, text.data(), in, s.data(), n, nullptr, nullptr);
  return s;
}

std::string ProgramText(std::wstring_view text) {
  // The system rejects WC_NO_BEST_FIT_CHARS for UTF-8 and would turn a lone surrogate into U+FFFD,
  // hence the separate encoder below.
  if (GetACP() != CP_UTF8) {
    if (text.empty() || text.size() > INT_MAX) return {};
    const int in = static_cast<int>(text.size());
    const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), in, nullptr, 0,
                                      nullptr, nullptr);
    if (n <= 0) return {};
    std::string s(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), in, s.data(), n, nullptr,
                        nullptr);
    return s;
  }
  std::string s;
  s.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    const bool high = c >= 0xD800 && c <= 0xDBFF;
    if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // Joins a surrogate pair and steps past its low half: D83D DE00 gives 0x10000 + 0xF400 +
      // 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    }
    if (c < 0x80) {
      s.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      s.push_back(static_cast<char>(0xC0 | (c >> 6)));
      s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      // An unpaired surrogate lands here too: D800 becomes ED A0 80.
      s.push_back(static_cast<char>(0xE0 | (c >> 12)));
      s.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      s.push_back(static_cast<char>(0xF0 | (c >> 18)));
      s.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      s.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return s;
}

std::wstring OpenName(const std::string& path) {
  std::wstring name = Wide(path);
  // \\?\ and \\.\ names go to the system as they are, never normalised.
  if (name.size() < MAX_PATH || name.starts_with(L"\\\\?\\") || name.starts_with(L"\\\\.\\")) {
    return name;
  }
  // The \\?\ form is taken literally: no forward slashes, no . or .. parts, no
  // trailing dots or spaces, no relative part. GetFullPathNameW does what the
  // system does to a name without it.
  const DWORD need = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
  if (need == 0) return name;
  std::wstring full(need, L'\0');
  const DWORD got = GetFullPathNameW(name.c_str(), need, full.data(), nullptr);
  // On success the second call's count leaves out the terminating null, so it is below `need`; a
  // larger one means the buffer was too small, as when the current directory changed in between.
  if (got == 0 || got >= need) return name;
  full.resize(got);
  const bool drive = full.size() >= 3 && full[1] == L':' && full[2] == L'\\';
  const bool share =
      full.starts_with(L"\\\\") && !full.starts_with(L"\\\\?\\") && !full.starts_with(L"\\\\.\\");
  if (drive) return L"\\\\?\\" + full;
  // The prefix replaces the two leading backslashes: \\server\share\f becomes
  // \\?\UNC\server\share\f.
  if (share) return L"\\\\?\\UNC\\" + full.substr(2);
  return name;
}

}  // namespace sys
