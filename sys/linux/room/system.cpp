// The real RoomSystem: the kernel's files, this user's share and the clock.
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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

// When the process `pid` started, in clock ticks since boot; none when that cannot be
// read.
std::optional<std::uint64_t> Started(const std::string& pid) {
  const std::optional<std::string> stat = ReadSmallFile("/proc/" + pid + "/stat");
  if (!stat) return std::nullopt;
  // "PID (COMM) STATE ..." with the start time the 19th field after the state; the
  // name may hold spaces and parentheses of its own.
  std::string_view rest = *stat;
  const std::size_t name_end = rest.rfind(')');
  if (name_end == std::string_view::npos) return std::nullopt;
  rest.remove_prefix(name_end + 1);
  for (int field = 0; field < 19; ++field) {
    const std::size_t space = rest.find(' ', 1);
    if (space == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(space);
  }
  return ParseNumber(rest.substr(1, rest.find(' ', 1) - 1));
}

// This process as First compares others with: its executable, and when it started,
// with its pid to order two that started in one tick.
struct Self {
  struct stat exe {};
  std::pair<std::uint64_t, std::uint64_t> started{};
};

std::optional<Self> ReadSelf() {
  Self self;
  const std::optional<std::uint64_t> ticks = Started("self");
  if (stat("/proc/self/exe", &self.exe) != 0 || !ticks) return std::nullopt;
  self.started = {*ticks, static_cast<std::uint64_t>(getpid())};
  return self;
}

// Whether the process `pid` runs this program's file, for this user.
bool SameProgram(const std::string& pid, const struct stat& exe) {
  struct stat its {
  }, dir{};
  return stat(("/proc/" + pid + "/exe").c_str(), &its) == 0 && its.st_dev == exe.st_dev &&
         its.st_ino == exe.st_ino && stat(("/proc/" + pid).c_str(), &dir) == 0 &&
         dir.st_uid == geteuid();
}

// Whether no other process of this program, of this user, among the members of its own
// memory cgroups under the limiting cgroups `where` started before `self`.
bool First(const Self& self, const std::vector<std::string>& where) {
  bool first = true;
  std::uint64_t looked = 0;
  for (const CgroupChain& chain : OwnCgroupChains("memory")) {
    const auto under = [&chain](const std::string& dir) { return chain.dir.starts_with(dir); };
    if (std::none_of(where.begin(), where.end(), under)) continue;
    ForEachLine(chain.dir + "/cgroup.procs", [&](std::string_view line) {
      const std::string pid(line);
      if (SameProgram(pid, self.exe)) {
        const std::optional<std::uint64_t> ticks = Started(pid);
        const std::optional<std::uint64_t> id = ParseNumber(pid);
        first = !ticks || !id || std::pair{*ticks, *id} >= self.started;
      }
      return first && ++looked < kMaxCgroupSearch;
    });
  }
  return first;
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
  // The wait is bounded by the clock, from the first pause of the read.
  s.pause = [end = std::int64_t{-1}]() mutable {
    const std::int64_t now = NowMs();
    if (end < 0) end = now + kWaitMs;
    if (now >= end) return false;
    const timespec step{0, kWaitStepMs * 1'000'000L};
    nanosleep(&step, nullptr);
    return true;
  };
  // Each look reads a file or two for every member of the cgroups; what this process
  // is, once. Where that cannot be told, it is the first.
  s.first = [last = std::int64_t{-1}, was = true, self = std::optional<std::optional<Self>>{}](
                const std::vector<std::string>& where) mutable {
    const std::int64_t now = NowMs();
    if (last < 0 || now - last >= kLookMs) {
      last = now;
      if (!self) self = ReadSelf();
      was = !*self || First(**self, where);
    }
    return was;
  };
  return s;
}

}  // namespace sys
