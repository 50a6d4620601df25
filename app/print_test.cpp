/*
 * Pins the exact text that Format and Operands return, calling them directly so that no standard
 * output has to be captured. Operands are written as braced lists whose items convert to Arg
 * implicitly. The static assertions fix which types may do so, and a change there stops the build
 * instead of failing a test.
 */
#include "app/print.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

namespace app {
namespace {

TEST(Format, FillsVerbsAndLeavesOperandTextAlone) {
  EXPECT_EQ(Format("Attempting to read %s\n", {"a %d %n %s%%"}),
            "Attempting to read a %d %n %s%%\n");
  // The lowest 64-bit value is written as a subtraction because 9223372036854775808 does not fit
  // the signed type before it is negated.
  EXPECT_EQ(Format("The file is %d bytes\n", {std::int64_t{-9223372036854775807 - 1}}),
            "The file is -9223372036854775808 bytes\n");
  // Arg only views its text; the temporary string lives until the whole expression ends. Bytes
  // 0xc3 and 0xa9 lie above the control range and pass unescaped.
  EXPECT_EQ(Format("%q|%q|%q", {"", "a\"b\\c", std::string("\n\t\r\x01\x7f\xc3\xa9", 7)}),
            "\"\"|\"a\\\"b\\\\c\"|\"\\n\\t\\r\\x01\\x7f\xc3\xa9\"");
  EXPECT_EQ(Format("100%% %s %d", {"x"}), "100% x %!d(MISSING)");
}

TEST(Format, ShowsUnknownVerbsFlagsAndMissingOperandsVisibly) {
  struct Case {
    const char* format;
    const char* want;  // with the operands 255 and 42
  };
  // In "%5%" the directive is "5%", not "%", so it counts as a bad verb and uses up 255, leaving
  // 42 for "%d". A plain "%%" uses up nothing.
  const std::vector<Case> cases = {
      {"%d|%d", "255|42"},
      {"%x|%5d", "%!x(BADVERB)|%!5d(BADVERB)"},
      {"%x|%d", "%!x(BADVERB)|42"},  // a bad verb still takes its operand
      {"%-d %+d", "%!-d(BADVERB) %!+d(BADVERB)"},
      {"%.3s %05d", "%!.3s(BADVERB) %!05d(BADVERB)"},
      {"%D %S", "%!D(BADVERB) %!S(BADVERB)"},
      {"%!|%d", "%!!(BADVERB)|42"},
      {"%5%|%d", "%!5%(BADVERB)|42"},
      {"%d %d %d", "255 42 %!d(MISSING)"},
      {"%d %d %x", "255 42 %!x(BADVERB)"},
      {"%d %d %s %q", "255 42 %!s(MISSING) %!q(MISSING)"},
      {"%d 100%", "255 100%!(NOVERB)"},
      {"%d %12", "255 %!12(NOVERB)"},
      {"%%d %d", "%d 255"},
      {"%d", "255"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Format(c.format, {255, 42}), c.want) << c.format;
  }
}

// Characters and bool are not integers to print: 'x' would show as 120.
static_assert(!std::is_constructible_v<Arg, char>);
static_assert(!std::is_constructible_v<Arg, bool>);
static_assert(!std::is_constructible_v<Arg, wchar_t>);
static_assert(!std::is_constructible_v<Arg, char8_t>);
static_assert(!std::is_constructible_v<Arg, char16_t>);
static_assert(!std::is_constructible_v<Arg, char32_t>);
static_assert(!std::is_convertible_v<const char&, Arg>);
static_assert(std::is_convertible_v<int, Arg>);
static_assert(std::is_convertible_v<std::uint8_t, Arg>);
static_assert(std::is_convertible_v<std::int64_t, Arg>);
static_assert(std::is_convertible_v<const char*, Arg>);
static_assert(std::is_convertible_v<std::string, Arg>);

TEST(Operands, SeparatesWithOneSpaceAndEndsTheLine) {
  EXPECT_EQ(Operands({"bytes > 100:", 15}), "bytes > 100: 15\n");
  // A literal 0 could also be a null pointer, but the integer constructor matches int exactly and
  // wins.
  EXPECT_EQ(Operands({"Chunk size:", 0}), "Chunk size: 0\n");
  EXPECT_EQ(Operands({std::int64_t{1} << 40}), "1099511627776\n");
  EXPECT_EQ(Operands({"open : no such file or directory"}), "open : no such file or directory\n");
  EXPECT_EQ(Operands({std::uint8_t{200}, std::int8_t{-3}, 7u}), "200 -3 7\n");
}

}  // namespace
}  // namespace app
