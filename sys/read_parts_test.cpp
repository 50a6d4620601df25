#include "sys/read_parts.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <utility>
#include <vector>

namespace sys {
namespace {

using Spans = std::vector<std::pair<std::size_t, std::size_t>>;  // (start, want) of each part

TEST(CutParts, PartsCoverTheFileOnceAndTheLastTakesTheRest) {
  struct Case {
    std::size_t size, part_min;
    int readers;
    Spans want;
  };
  const std::vector<Case> cases = {
      {0, 8, 4, {{0, 0}}},
      {7, 8, 4, {{0, 7}}},                                   // smaller than a part: one
      {16, 8, 4, {{0, 8}, {8, 8}}},                          // parts of at least part_min
      {23, 8, 4, {{0, 11}, {11, 12}}},                       // the last takes the remainder
      {103, 8, 4, {{0, 25}, {25, 25}, {50, 25}, {75, 28}}},  // no more than the readers
      {103, 8, 0, {{0, 103}}},                               // fewer than one reader is one
      {1007,
       8,
       100,
       {{0, 125},
        {125, 125},
        {250, 125},
        {375, 125},
        {500, 125},
        {625, 125},
        {750, 125},
        {875, 132}}},  // no more than kMaxParts
  };
  for (const Case& c : cases) {
    PartSpan parts[kMaxParts];
    const int n = CutParts(c.size, c.part_min, c.readers, parts);
    Spans got;
    for (int k = 0; k < n; ++k) {
      got.emplace_back(parts[k].start, parts[k].want);
      EXPECT_EQ(parts[k].got, 0u);
      EXPECT_EQ(parts[k].err, 0);
    }
    EXPECT_EQ(got, c.want) << "size " << c.size << ", readers " << c.readers;
  }
}

// Parts of 10 bytes at 0, 10 and 20, read as far as `got` says, with `err` failed.
int Outcome(const std::vector<std::pair<std::size_t, int>>& reads, std::size_t& kept) {
  PartSpan parts[kMaxParts];
  int n = 0;
  for (const auto& [got, err] : reads) {
    parts[n] = PartSpan{10 * static_cast<std::size_t>(n), 10, got, err};
    ++n;
  }
  return PartsOutcome(parts, n, kept);
}

TEST(PartsOutcome, KeepsBytesUpToTheFirstShortPartAndReportsTheFirstError) {
  std::size_t kept = 99;
  EXPECT_EQ(Outcome({{10, 0}, {10, 0}, {10, 0}}, kept), 0);
  EXPECT_EQ(kept, 30u);
  // The file ended inside the second part: the third, read after it, is not kept.
  EXPECT_EQ(Outcome({{10, 0}, {4, 0}, {10, 0}}, kept), 0);
  EXPECT_EQ(kept, 14u);
  EXPECT_EQ(Outcome({{0, 0}, {10, 0}, {10, 0}}, kept), 0);
  EXPECT_EQ(kept, 0u);
  // An error anywhere wins over a short part before it, and the first error is the one.
  EXPECT_EQ(Outcome({{3, 0}, {10, EIO}, {0, EINTR}}, kept), EIO);
  EXPECT_EQ(Outcome({{10, 0}, {10, 0}, {2, ENOMEM}}, kept), ENOMEM);
}

}  // namespace
}  // namespace sys
