// Formatted printing to standard output. Write errors are ignored by design: the
// report never changes because its reader went away. Thread-safe.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "sys/output.h"

namespace app {

// An integer operand. Characters and bool are left out on purpose: printed in decimal,
// 'x' would show as 120 and a flag as 1, so passing one does not compile.
template <typename T>
concept Integer = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> &&
                  !std::same_as<T, wchar_t> && !std::same_as<T, char8_t> &&
                  !std::same_as<T, char16_t> && !std::same_as<T, char32_t>;

// One operand: a string, or an integer printed in decimal. The constructors are
// implicit so that Printf and Println take their operands as they are.
struct Arg {
  bool is_int;
  std::string_view s;
  std::int64_t n;

  Arg(std::string_view v) : is_int(false), s(v), n(0) {}
  Arg(const std::string& v) : is_int(false), s(v), n(0) {}
  Arg(const char* v) : is_int(false), s(v), n(0) {}
  template <Integer T>
  Arg(T v) : is_int(true), s(), n(static_cast<std::int64_t>(v)) {}
};

// Fills `format`'s verbs from `args`: %s a string as it stands, %d an integer in
// decimal, %q a string in double quotes with quotes, backslashes and control bytes
// escaped, %% a percent sign. Mistakes print visibly instead of being guessed at:
// - an unknown verb, or a flag, width or precision before one, prints the directive
//   as "%!x(BADVERB)" or "%!5d(BADVERB)"; it still takes its operand, if any;
// - a verb without an operand left prints as "%!d(MISSING)";
// - a "%" (or "%5") that ends the format prints as "%!(NOVERB)" (or "%!5(NOVERB)").
// Operands beyond the verbs are not printed.
std::string Format(std::string_view format, std::initializer_list<Arg> args);

// Returns each operand in its default form, one space between them, then a newline.
std::string Operands(std::initializer_list<Arg> args);

// Printf and Println write Format and Operands to standard output.
template <typename... Args>
void Printf(std::string_view format, const Args&... args) {
  sys::WriteAll(sys::Stream::kStdout, Format(format, {Arg(args)...}));
}

template <typename... Args>
void Println(const Args&... args) {
  sys::WriteAll(sys::Stream::kStdout, Operands({Arg(args)...}));
}

}  // namespace app
