// Formatted printing to standard output and standard error. Write errors are ignored
// by design: the report never changes because its reader went away. Thread-safe.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace app {

// One operand: a string, or an integer printed in decimal. The constructors are
// implicit so that Printf and Println take their operands as they are.
struct Arg {
  bool is_int;
  std::string_view s;
  std::int64_t n;

  Arg(std::string_view v) : is_int(false), s(v), n(0) {}
  Arg(const std::string& v) : is_int(false), s(v), n(0) {}
  Arg(const char* v) : is_int(false), s(v), n(0) {}
  template <std::integral T>
  Arg(T v) : is_int(true), s(), n(static_cast<std::int64_t>(v)) {}
};

// Fills `format`'s verbs from `args`: %s a string as it stands, %d an integer in
// decimal, %q a string in double quotes with quotes, backslashes and control bytes
// escaped, %% a percent sign. A verb without an operand prints as "%!d(MISSING)".
std::string Format(std::string_view format, std::initializer_list<Arg> args);

// Returns each operand in its default form, one space between them, then a newline.
std::string Operands(std::initializer_list<Arg> args);

// Writes all of `text` to a file descriptor, retrying short writes and EINTR, and
// giving up silently on any other error.
void WriteAll(int fd, std::string_view text);

inline constexpr int kStdout = 1;
inline constexpr int kStderr = 2;

// Printf and Println write Format and Operands to standard output.
template <typename... Args>
void Printf(std::string_view format, const Args&... args) {
  WriteAll(kStdout, Format(format, {Arg(args)...}));
}

template <typename... Args>
void Println(const Args&... args) {
  WriteAll(kStdout, Operands({Arg(args)...}));
}

}  // namespace app
