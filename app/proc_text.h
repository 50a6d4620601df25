// Reading and parsing the text files of /proc and of cgroups: small files whole, numbers
// and "key value" lines. Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace app {

// The largest file ReadSmallFile reads: mountinfo on a busy host can be large.
inline constexpr std::size_t kMaxSmallFile = std::size_t{4} << 20;

// Returns the whole text of a file, or nothing when it cannot be read. The real one
// reads the file system; tests pass one that reads a table.
using FileReader = std::function<std::optional<std::string>(const std::string& path)>;

// Reads a small file whole (cgroup and /proc files report no useful size); none when it
// cannot be read or is larger than kMaxSmallFile.
std::optional<std::string> ReadSmallFile(const std::string& path);

// Parses a file holding one unsigned decimal number and an optional newline.
std::optional<std::uint64_t> ParseNumber(std::string_view text);

// Returns the rest of the first line of `text` that starts with `key` and then `sep`,
// or none; "MemAvailable" and ':' in /proc/meminfo, say.
std::optional<std::string_view> LineValue(std::string_view text, std::string_view key, char sep);

// Returns the number after `key` and a space on a line of a "key value" file such as
// memory.stat or cpu.stat; none when the key is missing or its value is not a number.
std::optional<std::uint64_t> KeyedValue(std::string_view text, std::string_view key);

}  // namespace app
