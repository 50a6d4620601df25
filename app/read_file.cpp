#include "app/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace app {
namespace {

// Linux transfers at most 0x7ffff000 bytes per read; asking for 1 GiB at a time keeps
// every request under that, so files over 2 GiB and 4 GiB read whole.
constexpr std::size_t kMaxRequest = std::size_t{1} << 30;

// First reservation for files whose size is unknown (FIFOs, /proc, terminals).
constexpr std::size_t kUnknownSizeStart = std::size_t{64} << 10;

struct Fd {
  int fd;
  ~Fd() { close(fd); }
};

// The capacity to start with: a regular file's size plus one byte, so that the read
// that finds end of file needs no growth.
std::size_t InitialCapacity(int fd) {
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
      static_cast<std::uint64_t>(st.st_size) < SIZE_MAX / 2) {
    return static_cast<std::size_t>(st.st_size) + 1;
  }
  return kUnknownSizeStart;
}

}  // namespace

ReadResult ReadFile(const std::string& path) { return ReadFileWith(path, kMaxRequest); }

ReadResult ReadFileWith(const std::string& path, std::size_t max_request) {
  ReadResult r;
  int fd;
  do {
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    r.err = OsError("open", path, errno);
    return r;
  }
  const Fd closer{fd};
  max_request = std::max<std::size_t>(max_request, 1);

  Buffer& buf = r.file;
  if (!Reserve(buf, InitialCapacity(fd))) {
    r.err = OsError("read", path, ENOMEM);
    return r;
  }
  for (;;) {
    if (buf.size == buf.cap) {
      // More bytes than the file reported, or a file of unknown size: double.
      if (buf.cap > SIZE_MAX / 2 || !Reserve(buf, buf.cap * 2)) {
        r.err = OsError("read", path, ENOMEM);
        r.file = Buffer();
        return r;
      }
    }
    const std::size_t want = std::min(buf.cap - buf.size, max_request);
    const ssize_t n = read(fd, buf.data + buf.size, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      r.err = OsError("read", path, errno);
      r.file = Buffer();
      return r;
    }
    if (n == 0) return r;
    buf.size += static_cast<std::size_t>(n);
  }
}

}  // namespace app
