/*
 * Pins the exact wording ErrorText builds from glibc's descriptions, so a changed description
 * fails here too.
 */
#include "sys/error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace sys {
namespace {

TEST(ErrorText, LowersOrdinaryWordsAndNamesUnknownNumbers) {
  EXPECT_EQ(ErrorText(ENOENT), "no such file or directory");
  EXPECT_EQ(ErrorText(EACCES), "permission denied");
  EXPECT_EQ(ErrorText(EISDIR), "is a directory");
  EXPECT_EQ(ErrorText(ENOTDIR), "not a directory");
  EXPECT_EQ(ErrorText(ENAMETOOLONG), "file name too long");
  EXPECT_EQ(ErrorText(ELOOP), "too many levels of symbolic links");
  EXPECT_EQ(ErrorText(EIO), "input/output error");
  EXPECT_EQ(ErrorText(ENOMEM), "cannot allocate memory");
  // A leading acronym keeps its capitals; only an ordinary first word is lowered.
  EXPECT_EQ(ErrorText(EDOTDOT), "RFS specific error");
  // strerrordesc_np gives null here, so the number itself becomes the text.
  EXPECT_EQ(ErrorText(4000), "errno 4000");
  EXPECT_EQ(ErrorText(-1), "errno -1");
  // The path's %d must come out verbatim, never as a format.
  EXPECT_EQ(OsError("read", "a b%d", EIO).text, "read a b%d: input/output error");
}

}  // namespace
}  // namespace sys
