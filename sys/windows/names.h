// Names and texts at the edge of the wide Win32 functions: the program's strings are
// in its code page, which its manifest makes UTF-8, and the system's are UTF-16.
// Internal to sys/windows/; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace sys {

// `text` in UTF-16, or empty where it is not valid in the program's code page.
std::wstring Wide(std::string_view text);

// `text` in the program's code page.
std::string Narrow(std::wstring_view text);

// `text`, a name or an argument the system gave, in the program's code page, without
// a character changed into another: in UTF-8, a lone surrogate (which UTF-8 has no
// form for) as the three bytes its code point would take, which no valid text holds,
// so that Wide refuses it; in another code page, a character it lacks as its default
// character, `?`, which no file name holds, never one that looks like it.
std::string ProgramText(std::wstring_view text);

// The name CreateFileW is given for `path`: `path` in UTF-16 as it is, except that a
// name too long for the system's classic limit is made absolute and normalised, as
// Windows does to every name, and prefixed with \\?\, which lifts the limit where
// the system's own long-path setting is off. Empty where `path` is not valid text.
std::wstring OpenName(const std::string& path);

}  // namespace sys
