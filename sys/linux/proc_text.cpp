#include "sys/linux/proc_text.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <vector>

#include "sys/linux/fd.h"

namespace sys {
namespace {

// What ForEachLine reads at a time: a page. A larger buffer saves calls only on mount
// tables of thousands of lines, and costs every run the page faults of touching it.
constexpr std::size_t kChunk = std::size_t{4} << 10;

// Reads into `buf`; returns the bytes read, 0 at the end, or -1.
ssize_t ReadSome(int fd, char* buf, std::size_t size) {
  return Uninterrupted([&] { return read(fd, buf, size); });
}

}  // namespace

std::optional<std::string> ReadSmallFile(const std::string& path) {
  const Fd file(OpenRetrying(path));
  const int fd = file.fd;
  if (fd < 0) return std::nullopt;
  // Read straight into the string, so that a run with a small stack has room; it grows
  // only once full, so that a file shorter than a page, and the read that meets its
  // end, take one page of memory and no more.
  std::string text(kChunk, '\0');
  std::size_t size = 0;
  for (;;) {
    if (size == text.size()) text.resize(size + kChunk);
    const ssize_t n = ReadSome(fd, text.data() + size, text.size() - size);
    if (n < 0) return std::nullopt;
    size += static_cast<std::size_t>(n);
    if (size > kMaxSmallFile) return std::nullopt;
    if (n == 0) {
      text.resize(size);
      return text;
    }
  }
}

bool ForEachLine(const std::string& path, const std::function<bool(std::string_view)>& each) {
  const Fd file(OpenRetrying(path));
  if (file.fd < 0) return false;
  std::vector<char> buf(kChunk);
  std::string line;       // the start of a line that a read cut off
  bool skipping = false;  // inside a line longer than kMaxLine
  for (;;) {
    const ssize_t n = ReadSome(file.fd, buf.data(), buf.size());
    if (n < 0) return false;
    if (n == 0) {
      if (!skipping && !line.empty()) each(line);  // no final newline
      return true;
    }
    std::string_view chunk(buf.data(), static_cast<std::size_t>(n));
    for (std::size_t end; (end = chunk.find('\n')) != std::string_view::npos;
         chunk.remove_prefix(end + 1)) {
      const bool whole = !skipping && line.size() + end <= kMaxLine;
      if (whole && !each(line.append(chunk.substr(0, end)))) return true;
      line.clear();
      skipping = false;
    }
    skipping = skipping || line.size() + chunk.size() > kMaxLine;
    if (skipping) {
      line.clear();
    } else {
      line.append(chunk);
    }
  }
}

std::optional<std::uint64_t> ParseNumber(std::string_view text) {
  if (text.ends_with('\n')) text.remove_suffix(1);
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

std::optional<std::string_view> LineValue(std::string_view text, std::string_view key, char sep) {
  for (;;) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == sep) {
      return line.substr(key.size() + 1);
    }
    if (end == std::string_view::npos) return std::nullopt;
    text.remove_prefix(end + 1);
  }
}

std::optional<std::uint64_t> KeyedValue(std::string_view text, std::string_view key) {
  const std::optional<std::string_view> value = LineValue(text, key, ' ');
  return value ? ParseNumber(*value) : std::nullopt;
}

}  // namespace sys
