// Formatted printing to standard output and standard error. Write errors are ignored
// by design: the report never changes because its reader went away. Thread-safe.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

namespace app {

// One operand: a string, or an integer printed in decimal.
struct Arg {
  bool is_int;
  std::string_view s;
  std::int64_t n;

  Arg(std::string_view v) : is_int(false), s(v), n(0) {}    // NOLINT
  Arg(const std::string& v) : is_int(false), s(v), n(0) {}  // NOLINT
  Arg(const char* v) : is_int(false), s(v), n(0) {}         // NOLINT
  template <typename T, typename = std::enable_if_t<std::is_integral_v<T>>>
  Arg(T v) : is_int(true), s(), n(static_cast<std::int64_t>(v)) {}  // NOLINT
};

// Fills `format`'s verbs from `args`: %s a string as it stands, %d an integer in
// decimal, %q a string in double quotes with quotes, backslashes and control bytes
// escaped, %% a percent sign. A verb without an operand prints "%!v(MISSING)".
std::string Format(std::string_view format, std::initializer_list<Arg> args);

// Writes each operand in its default form, one space between them, then a newline.
std::string Operands(std::initializer_list<Arg> args);

// Writes all of `text` to a file descriptor, retrying short writes and EINTR, and
// giving up silently on any other error.
void WriteAll(int fd, std::string_view text);

inline constexpr int kStdout = 1;
inline constexpr int kStderr = 2;

template <typename... Args>
void Printf(std::string_view format, const Args&... args) {
  WriteAll(kStdout, Format(format, {Arg(args)...}));
}

template <typename... Args>
void Println(const Args&... args) {
  WriteAll(kStdout, Operands({Arg(args)...}));
}

template <typename... Args>
void Eprintf(std::string_view format, const Args&... args) {
  WriteAll(kStderr, Format(format, {Arg(args)...}));
}

}  // namespace app
