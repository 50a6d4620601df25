// Reading and parsing the text files of /proc and of cgroups: small files whole, larger
// ones a line at a time, numbers and "key value" lines. Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace sys {

// The largest file ReadSmallFile reads.
inline constexpr std::size_t kMaxSmallFile = std::size_t{1} << 20;

// The longest line ForEachLine passes on.
inline constexpr std::size_t kMaxLine = std::size_t{64} << 10;

// Returns the whole text of a file, or nothing when it cannot be read. The real one
// reads the file system; tests pass one that reads a table.
using FileReader = std::function<std::optional<std::string>(const std::string& path)>;

// Reads a small file whole (cgroup and /proc files report no useful size); none when it
// cannot be read or is larger than kMaxSmallFile.
std::optional<std::string> ReadSmallFile(const std::string& path);

// Calls `each` with every line of the file at `path` in order, without its newline,
// until `each` returns false. Holds one line at a time, so that a file of any size can
// be read; a line longer than kMaxLine is skipped. Returns false when the file cannot be
// opened or a read fails.
bool ForEachLine(const std::string& path, const std::function<bool(std::string_view)>& each);

// Parses a file holding one unsigned decimal number and an optional newline.
std::optional<std::uint64_t> ParseNumber(std::string_view text);

// Returns the rest of the first line of `text` that starts with `key` and then `sep`,
// or none; "MemAvailable" and ':' in /proc/meminfo, say.
std::optional<std::string_view> LineValue(std::string_view text, std::string_view key, char sep);

// Returns the number after `key` and a space on a line of a "key value" file such as
// memory.stat or cpu.stat; none when the key is missing or its value is not a number.
std::optional<std::uint64_t> KeyedValue(std::string_view text, std::string_view key);

}  // namespace sys
