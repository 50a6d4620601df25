// The real RoomSystem: the kernel's files, this user's share and the clock.
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sys/linux/cgroup.h"
#include "sys/linux/proc_text.h"
#include "sys/linux/room/grant.h"

namespace sys {
namespace {

// Names the cgroup at `dir` by its directory's device and inode; 0 where it is gone.
CgroupKey Key(const std::string& dir) {
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0) return 0;
  return (static_cast<CgroupKey>(st.st_dev) << 40) ^ st.st_ino;
}

std::int64_t NowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return std::int64_t{t.tv_sec} * 1000 + t.tv_nsec / 1'000'000;
}

Room Read(ShareHandle& share, bool others, const std::vector<std::string>& known) {
  bool complete = true;
  const FileReader read = [&complete](const std::string& path) {
    std::optional<std::string> text = ReadSmallFile(path);
    if (!text && (errno == EMFILE || errno == ENFILE)) complete = false;
    return text;
  };
  const TakenFn taken = [&share](const std::string& dir) -> std::uint64_t {
    return Opened(share) < 0 ? 0 : OthersPending(share.fd, Key(dir)).value_or(0);
  };
  const SubdirsFn subdirs = [](const std::string& dir) {
    std::vector<std::string> paths = OwnCgroupTree().subdirs(dir, kMaxCgroupSearch);
    for (std::string& p : paths) p = dir + "/" + p;
    return paths;
  };
  Room r = RoomIn(OwnCgroupChains("memory"), read, others ? taken : nullptr, subdirs);
  r.complete = complete;
  // A ledger that is open costs no descriptor to read: its entries count where a limit
  // file could not be read.
  if (!complete && others) {
    for (const std::string& dir : known) r.others = std::max(r.others, taken(dir));
  }
  return r;
}

// The processes of this program among the members of its own memory cgroups.
std::uint64_t Runs() {
  const std::optional<std::string> comm = ReadSmallFile("/proc/self/comm");
  if (!comm) return 1;
  std::uint64_t n = 0;
  for (const CgroupChain& chain : OwnCgroupChains("memory")) {
    ForEachLine(chain.dir + "/cgroup.procs", [&](std::string_view pid) {
      n += ReadSmallFile("/proc/" + std::string(pid) + "/comm") == comm;
      return n < kMaxCgroupSearch;
    });
  }
  return std::max<std::uint64_t>(n, 1);
}

}  // namespace

RoomSystem OwnRoomSystem(ShareHandle& share) {
  RoomSystem s;
  s.read_room = [&share](bool others, const std::vector<std::string>& known) {
    return Read(share, others, known);
  };
  s.try_lock = [&share](const std::vector<std::string>& where) {
    if (Opened(share) < 0) return Lock::kFailed;
    share.locked.clear();
    for (const std::string& dir : where) share.locked.push_back(Key(dir));
    return TryLock(share.fd, share.locked);
  };
  s.unlock = [&share] { Unlock(share.fd, share.locked); };
  s.enter = [&share](std::uint64_t bytes, const std::vector<std::string>& where) {
    std::vector<CgroupKey> keys;
    keys.reserve(where.size());
    for (const std::string& dir : where) keys.push_back(Key(dir));
    return Opened(share) >= 0 && SetPending(share.fd, share.slot, bytes, keys);
  };
  // Few readings: each one opens and parses several files.
  s.watch = [&share, last = std::int64_t{-1}]() mutable -> std::optional<Room> {
    const std::int64_t now = NowMs();
    if (last >= 0 && now - last < kWatchMs) return std::nullopt;
    last = now;
    return Read(share, false, {});
  };
  // The wait is bounded by the clock, from the first pause of the read.
  s.pause = [start = std::int64_t{-1}, end = std::int64_t{0}](bool progress) mutable {
    const std::int64_t now = NowMs();
    if (start < 0) {
      start = now;
      end = now + kWaitMs;
    }
    if (progress) end = std::min(now + kWaitMs, start + kWaitCapMs);
    if (now >= end) return false;
    const timespec step{0, kWaitStepMs * 1'000'000L};
    nanosleep(&step, nullptr);
    return true;
  };
  s.runs = Runs;
  return s;
}

}  // namespace sys
