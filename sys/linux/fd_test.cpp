#include "sys/linux/fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <utility>

namespace {

bool Open(int fd) { return fcntl(fd, F_GETFD) != -1; }

// A moved-to Fd closes what it held at once, not when the moved-from one goes.
TEST(Fd, MoveAssignmentClosesItsOwnAndTakesTheOther) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const int mine = ends[0];
  const int theirs = ends[1];
  sys::Fd a(mine);
  {
    sys::Fd b(theirs);
    a = std::move(b);
    EXPECT_FALSE(Open(mine));
    EXPECT_EQ(a.fd, theirs);
  }
  EXPECT_TRUE(Open(theirs));
  sys::Fd& same = a;
  a = std::move(same);
  EXPECT_TRUE(Open(theirs));
}

}  // namespace
