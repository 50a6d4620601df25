#include "sys/linux/room_ledger.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "tests/temp_dir.h"

namespace sys {
namespace {

// Descriptors of one directory stand for runs: each open of it is a run of its own
// as far as the ledger's locks go.
TEST(RoomLedger, EachRunSeesTheSumOfTheOthersEntries) {
  const testing_support::TempDir dir;
  const auto open_dir = [&] { return open(dir.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); };
  const int a = open_dir(), b = open_dir(), c = open_dir();
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  ASSERT_GE(c, 0);
  const std::optional<std::uint64_t> none = OthersPending(c);
  if (!none) GTEST_SKIP() << "this kernel has no open-file-description locks";
  EXPECT_EQ(*none, 0u);

  const off_t ea = NewLedgerEntry(), eb = NewLedgerEntry();
  ASSERT_NE(ea, eb);
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  ASSERT_TRUE(SetPending(a, ea, 5 * kMiB));
  ASSERT_TRUE(SetPending(b, eb, 3 * kMiB + 1));  // counted in whole pages
  EXPECT_EQ(OthersPending(a), 3 * kMiB + 4096);
  EXPECT_EQ(OthersPending(b), 5 * kMiB);
  EXPECT_EQ(OthersPending(c), 8 * kMiB + 4096);

  ASSERT_TRUE(SetPending(a, ea, 2 * kMiB));  // an entry shrinks as well as grows
  EXPECT_EQ(OthersPending(c), 5 * kMiB + 4096);
  ASSERT_TRUE(SetPending(a, ea, 0));
  EXPECT_EQ(OthersPending(c), 3 * kMiB + 4096);
  close(b);  // a run that ends, or is killed, leaves no entry behind
  EXPECT_EQ(OthersPending(c), 0u);
  close(a);
  close(c);
}

}  // namespace
}  // namespace sys
