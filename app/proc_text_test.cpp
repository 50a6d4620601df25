/*
 * Covers the parsers with text held in memory and ReadSmallFile with real files, so the last test
 * needs a mounted /proc. Failure is expected as an empty optional, which keeps it distinct from a
 * parsed 0.
 */
#include "app/proc_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/temp_dir.h"

namespace app {
namespace {

using testing_support::TempDir;

TEST(ProcText, NumbersParseOnlyWhenWhole) {
  struct Case {
    std::string text;
    std::optional<std::uint64_t> want;
  };
  // The largest 64-bit value parses and the next one gives none instead of wrapping to 0. One
  // final newline is accepted, a second is not.
  const std::vector<Case> cases = {
      {"0", 0},
      {"268435456\n", 268435456},
      {"18446744073709551615\n", UINT64_MAX},
      {"18446744073709551616\n", std::nullopt},  // too large
      {"", std::nullopt},
      {"\n", std::nullopt},
      {"-1\n", std::nullopt},  // v1's "no quota"
      {"max\n", std::nullopt},
      {"12 \n", std::nullopt},
      {" 12", std::nullopt},
      {"12\n\n", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseNumber(c.text), c.want) << '"' << c.text << '"';
}

TEST(ProcText, KeyedValuesMatchWholeKeysAtLineStarts) {
  // The longer keys containing "active_file" come first, so a plain substring search would find
  // 4313088 or 7 instead of 1000.
  const std::string stat =
      "cache 9687040\n"
      "total_active_file 4313088\n"
      "active_file_extra 7\n"
      "active_file 1000\n"
      "inactive_file x\n"
      "dirty 24576";  // no final newline
  EXPECT_EQ(KeyedValue(stat, "active_file"), 1000u);
  EXPECT_EQ(KeyedValue(stat, "total_active_file"), 4313088u);
  EXPECT_EQ(KeyedValue(stat, "dirty"), 24576u);
  EXPECT_EQ(KeyedValue(stat, "inactive_file"), std::nullopt);  // not a number
  EXPECT_EQ(KeyedValue(stat, "file"), std::nullopt);
  // Starts a line, but the next character is "e" and not the space that must follow a key.
  EXPECT_EQ(KeyedValue(stat, "cach"), std::nullopt);
  EXPECT_EQ(KeyedValue("", "cache"), std::nullopt);
}

TEST(ProcText, SmallFilesReadWholeOrNotAtAll) {
  // /proc files report a size of 0; they must still read whole.
  const std::optional<std::string> meminfo = ReadSmallFile("/proc/meminfo");
  // Stops the test here on failure, since the lines below dereference the optional.
  ASSERT_TRUE(meminfo.has_value());
  EXPECT_TRUE(meminfo->starts_with("MemTotal:")) << *meminfo;
  EXPECT_NE(meminfo->find("\nMemAvailable:"), std::string::npos) << *meminfo;
  EXPECT_TRUE(meminfo->ends_with(" kB\n")) << *meminfo;
  EXPECT_EQ(ReadSmallFile("/nonexistent/memory.max"), std::nullopt);
  EXPECT_EQ(ReadSmallFile("/proc"), std::nullopt);  // a directory

  TempDir dir;
  // The limit is inclusive: 4194304 bytes read whole, and one more gives none, not a shortened
  // text.
  const std::string largest(kMaxSmallFile, 'x');
  EXPECT_EQ(ReadSmallFile(dir.Write("largest", largest)), largest);
  EXPECT_EQ(ReadSmallFile(dir.Write("larger", largest + "x")), std::nullopt);
}

}  // namespace
}  // namespace app
