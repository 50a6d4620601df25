#include "app/print.h"

#include <gtest/gtest.h>

#include "app/error.h"

namespace app {
namespace {

TEST(Format, FillsVerbsAndLeavesOperandTextAlone) {
  EXPECT_EQ(Format("Attempting to read %s\n", {"a %d %n %s%%"}),
            "Attempting to read a %d %n %s%%\n");
  EXPECT_EQ(Format("The file is %d bytes\n", {std::int64_t{-9223372036854775807 - 1}}),
            "The file is -9223372036854775808 bytes\n");
  EXPECT_EQ(Format("%q|%q|%q", {"", "a\"b\\c", std::string("\n\x01\x7f\xc3\xa9", 5)}),
            "\"\"|\"a\\\"b\\\\c\"|\"\\n\\x01\\x7f\xc3\xa9\"");
  EXPECT_EQ(Format("100%% %s %d", {"x"}), "100% x %!d(MISSING)");
}

TEST(Operands, SeparatesWithOneSpaceAndEndsTheLine) {
  EXPECT_EQ(Operands({"bytes > 100:", 15}), "bytes > 100: 15\n");
  EXPECT_EQ(Operands({"Chunk size:", 0}), "Chunk size: 0\n");
  EXPECT_EQ(Operands({std::int64_t{1} << 40}), "1099511627776\n");
  EXPECT_EQ(Operands({"open : no such file or directory"}), "open : no such file or directory\n");
}

TEST(ErrnoText, LowersOrdinaryWordsAndNamesUnknownNumbers) {
  EXPECT_EQ(ErrnoText(ENOENT), "no such file or directory");
  EXPECT_EQ(ErrnoText(EACCES), "permission denied");
  EXPECT_EQ(ErrnoText(EISDIR), "is a directory");
  EXPECT_EQ(ErrnoText(ENOTDIR), "not a directory");
  EXPECT_EQ(ErrnoText(ENAMETOOLONG), "file name too long");
  EXPECT_EQ(ErrnoText(ELOOP), "too many levels of symbolic links");
  EXPECT_EQ(ErrnoText(EIO), "input/output error");
  EXPECT_EQ(ErrnoText(ENOMEM), "cannot allocate memory");
  EXPECT_EQ(ErrnoText(EDOTDOT), "RFS specific error");
  EXPECT_EQ(ErrnoText(4000), "errno 4000");
  EXPECT_EQ(ErrnoText(-1), "errno -1");
  EXPECT_EQ(OsError("read", "a b%d", EIO).text, "read a b%d: input/output error");
}

}  // namespace
}  // namespace app
