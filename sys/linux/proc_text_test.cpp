/*
 * Checks the /proc and cgroup text parsers on literal strings, and the file readers on /proc and
 * on files written to a temporary directory. Written sizes cluster around the 4096-byte read and
 * the limits on a file and a line, where buffers grow and lines are joined or dropped. A refusal
 * must show as an empty optional or a false return, so it cannot pass for a zero or an empty file.
 */
#include "sys/linux/proc_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/temp_dir.h"

namespace sys {
namespace {

using testing_support::TempDir;

// One trailing newline is dropped, then the digits must reach the very end: "12\n\n" fails on its
// second newline, "0x10" stops at the x after reading 0, and 2^64 is out of range instead of
// wrapping to 0.
TEST(ProcText, NumbersParseOnlyWhenWhole) {
  struct Case {
    std::string text;
    std::optional<std::uint64_t> want;
  };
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

// A key matches when its line starts with it and a space follows. Looking up "active_file" thus
// passes over "total_active_file" and "active_file_extra", which has an underscore in that place,
// before it finds 1000.
TEST(ProcText, KeyedValuesMatchWholeKeysAtLineStarts) {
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
  EXPECT_EQ(KeyedValue(stat, "cach"), std::nullopt);
  EXPECT_EQ(KeyedValue("", "cache"), std::nullopt);
}

TEST(ProcText, SmallFilesReadWholeOrNotAtAll) {
  // /proc files report a size of 0; they must still read whole.
  const std::optional<std::string> meminfo = ReadSmallFile("/proc/meminfo");
  ASSERT_TRUE(meminfo.has_value());
  EXPECT_TRUE(meminfo->starts_with("MemTotal:")) << *meminfo;
  EXPECT_NE(meminfo->find("\nMemAvailable:"), std::string::npos) << *meminfo;
  EXPECT_TRUE(meminfo->ends_with(" kB\n")) << *meminfo;
  EXPECT_EQ(ReadSmallFile("/nonexistent/memory.max"), std::nullopt);
  EXPECT_EQ(ReadSmallFile("/proc"), std::nullopt);  // a directory

  TempDir dir;
  // Around the page the text is read in, where it grows.
  constexpr std::size_t kSizes[] = {0, 1, 4095, 4096, 4097, 8192, 8193};
  for (const std::size_t size : kSizes) {
    std::string text(size, 'y');
    // The letters repeat every 26 bytes, which does not divide 4096, so a chunk stored at the
    // wrong offset would change the text.
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 26);
    EXPECT_EQ(ReadSmallFile(dir.Write("sized", text)), text) << size;
  }
  const std::string largest(kMaxSmallFile, 'x');
  EXPECT_EQ(ReadSmallFile(dir.Write("largest", largest)), largest);
  EXPECT_EQ(ReadSmallFile(dir.Write("larger", largest + "x")), std::nullopt);
}

TEST(ProcText, LinesComeWholeAndInOrderAcrossReads) {
  // Lines that straddle the page-sized reads, and lines longer than any is kept.
  const std::string wide(kMaxLine, 'w'), wider(kMaxLine + 1, 'W');
  // 65535 is 16 * 4096 - 1, so a newline after it is the last byte of the sixteenth full read. One
  // more letter moves the newline to the start of the seventeenth and makes the line exactly
  // kMaxLine long, which is still passed on.
  const std::string filler(65535, 'f');
  struct Case {
    std::string name;
    std::string text;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"empty", "", {}},
      {"one empty line", "\n", {""}},
      {"no final newline", "a\nb", {"a", "b"}},
      {"empty lines kept", "a\n\n\nb\n", {"a", "", "", "b"}},
      {"a newline as the last byte of a read", filler + "\nnext\n", {filler, "next"}},
      {"a newline as the first byte of a read", filler + "g\nnext\n", {filler + "g", "next"}},
      {"a line as long as any kept, over two reads", "a\n" + wide + "\nz\n", {"a", wide, "z"}},
      {"a line too long is skipped", "a\n" + wider + "\nz\n", {"a", "z"}},
      {"as is one that a read starts", filler + "\n" + wider + "\nz", {filler, "z"}},
      {"and one at the end", "a\n" + wider, {"a"}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    std::vector<std::string> got;
    EXPECT_TRUE(ForEachLine(dir.Write("lines", c.text), [&got](std::string_view line) {
      // The view points into a buffer that is reused for later lines, so the text is copied.
      got.emplace_back(line);
      return true;
    })) << c.name;
    ASSERT_EQ(got.size(), c.want.size()) << c.name;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].size(), c.want[i].size()) << c.name << ", line " << i;
      EXPECT_TRUE(got[i] == c.want[i]) << c.name << ", line " << i;
    }
  }
}

TEST(ProcText, LinesStopWhenAskedOrWhenTheFileCannotBeRead) {
  TempDir dir;
  const std::string path = dir.Write("lines", "1\n2\n3\n4\n");
  std::vector<std::string> got;
  // Stopping early is not a failure, so the result is still true; "2" is kept because the callback
  // stores it before asking to stop.
  EXPECT_TRUE(ForEachLine(path, [&got](std::string_view line) {
    got.emplace_back(line);
    return line != "2";
  }));
  EXPECT_EQ(got, (std::vector<std::string>{"1", "2"}));

  const auto never = [](std::string_view) -> bool {
    ADD_FAILURE() << "a line from a file that cannot be read";
    return true;
  };
  EXPECT_FALSE(ForEachLine("/nonexistent/cgroup.procs", never));
  EXPECT_FALSE(ForEachLine(dir.path.string(), never));  // a directory: the read fails
}

}  // namespace
}  // namespace sys
