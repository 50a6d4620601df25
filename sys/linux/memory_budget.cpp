#include "sys/linux/memory_budget.h"

#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>

#include "sys/linux/proc_text.h"
#include "sys/linux/room_ledger.h"

namespace sys {
namespace {

// Kept free for what the process needs besides the buffer, which is asked for as it
// will be rounded: the thread stacks and the kernel's own structures for the
// process, plus page tables in proportion to the buffer (one 8-byte entry per 4 KiB
// page where huge pages cannot be had, doubled for what else is mapped).
constexpr std::uint64_t kMargin = std::uint64_t{4} << 20;
constexpr std::uint64_t kPageTableShare = 256;

// A grant short of what was asked is in whole huge pages, so that the buffer's
// rounding cannot take it past the room.
constexpr std::uint64_t kGrain = std::uint64_t{2} << 20;

// v1 writes "no limit" as the largest page count in bytes (9223372036854771712); any
// limit this large is none.
constexpr std::uint64_t kNoRealLimit = std::uint64_t{1} << 62;

std::uint64_t Sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }
std::uint64_t Add(std::uint64_t a, std::uint64_t b) {
  return a > kUnlimited - b ? kUnlimited : a + b;
}

std::optional<std::uint64_t> Kib(std::string_view meminfo, std::string_view key) {
  // "MemAvailable:   22501388 kB"
  std::optional<std::string_view> rest = LineValue(meminfo, key, ':');
  if (!rest || !rest->ends_with(" kB")) return std::nullopt;
  rest->remove_suffix(3);
  const std::size_t begin = rest->find_first_not_of(' ');
  if (begin == std::string_view::npos) return std::nullopt;
  const std::optional<std::uint64_t> kib = ParseNumber(rest->substr(begin));
  if (!kib || *kib > kUnlimited / 1024) return std::nullopt;
  return *kib * 1024;
}

// A limit file's value: a number, or "max" (v2) for none.
std::uint64_t Limit(const std::optional<std::string>& text) {
  if (!text) return kUnlimited;
  const std::optional<std::uint64_t> v = ParseNumber(*text);
  return v && *v < kNoRealLimit ? *v : kUnlimited;
}

}  // namespace

std::uint64_t MachineRoom(std::string_view meminfo) {
  const std::optional<std::uint64_t> available = Kib(meminfo, "MemAvailable");
  return available ? Add(*available, FreeSwap(meminfo)) : kUnlimited;
}

std::uint64_t FreeSwap(std::string_view meminfo) { return Kib(meminfo, "SwapFree").value_or(0); }

std::uint64_t CgroupRoom(CgroupVersion version, const std::string& dir, const FileReader& read,
                         std::uint64_t free_swap, const LimitedFn& limited) {
  const bool v1 = version == CgroupVersion::kV1;
  const std::uint64_t limit = Limit(read(dir + (v1 ? "/memory.limit_in_bytes" : "/memory.max")));
  if (limit == kUnlimited) return kUnlimited;
  const std::uint64_t elsewhere = limited ? limited(dir) : 0;

  // Page cache (file pages on the LRU lists; not tmpfs, which is swap-backed) can be
  // reclaimed to make room. Without a readable usage or stat nothing is counted in use,
  // so that a file that cannot be parsed never refuses a read.
  const std::optional<std::string> stat = read(dir + "/memory.stat");
  std::optional<std::uint64_t> active, inactive;
  std::uint64_t slab = 0;
  if (stat) {
    active = KeyedValue(*stat, v1 ? "total_active_file" : "active_file");
    inactive = KeyedValue(*stat, v1 ? "total_inactive_file" : "inactive_file");
    // Kernel objects the kernel frees under pressure (dentries, inodes): v2 counts
    // them apart; v1 does not, so there they count as in use.
    if (!v1) slab = KeyedValue(*stat, "slab_reclaimable").value_or(0);
  }
  const auto in_use = [&](const char* file) -> std::uint64_t {
    if (!active || !inactive) return 0;
    const std::optional<std::string> text = read(dir + file);
    const std::optional<std::uint64_t> usage = text ? ParseNumber(*text) : std::nullopt;
    return usage ? Sub(*usage, Add(Add(*active, *inactive), slab)) : 0;
  };
  const std::uint64_t room =
      Sub(Sub(limit, in_use(v1 ? "/memory.usage_in_bytes" : "/memory.current")), elsewhere);
  if (free_swap == 0) return room;

  // Where swap counts, anonymous memory past the limit goes there, up to the swap limit:
  // v1 limits memory and swap together, v2 limits swap on its own.
  if (v1) {
    const std::uint64_t both = Limit(read(dir + "/memory.memsw.limit_in_bytes"));
    const std::uint64_t both_room =
        both == kUnlimited ? kUnlimited : Sub(both, in_use("/memory.memsw.usage_in_bytes"));
    return std::min(Add(room, free_swap), Sub(both_room, elsewhere));
  }
  const std::uint64_t swap = Limit(read(dir + "/memory.swap.max"));
  std::uint64_t swap_room = kUnlimited;
  if (swap != kUnlimited) {
    const std::optional<std::string> text = read(dir + "/memory.swap.current");
    swap_room = Sub(swap, text ? ParseNumber(*text).value_or(0) : 0);
  }
  return Add(room, std::min(free_swap, swap_room));
}

namespace {

// The budget over the memory cgroups `chains`, with their files and /proc/meminfo
// read through `read`.
std::uint64_t BudgetIn(const std::vector<CgroupChain>& chains, const FileReader& read,
                       const LimitedFn& limited) {
  const std::optional<std::string> meminfo = read("/proc/meminfo");
  std::uint64_t budget = meminfo ? MachineRoom(*meminfo) : kUnlimited;
  const std::uint64_t free_swap = meminfo ? FreeSwap(*meminfo) : 0;
  for (const CgroupChain& chain : chains) {
    for (const std::string& dir : chain.dirs) {
      budget = std::min(budget, CgroupRoom(chain.version, dir, read, free_swap, limited));
    }
  }
  return budget;
}

// How long a reading waits for another run's lock on a cgroup, in 1 ms steps. Runs
// hold it for a reading, or, without a ledger, until their buffer is filled.
constexpr int kLockWaitSteps = 30'000;
constexpr long kLockStepNs = 1'000'000;

void Pause(long ns) {
  const timespec pause{0, ns};
  nanosleep(&pause, nullptr);
}

// Takes an exclusive flock on `fd`, waiting for it for up to kLockWaitSteps; false
// when another run keeps it longer.
bool LockWithin(int fd) {
  for (int step = 0;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK || ++step == kLockWaitSteps) return false;
    Pause(kLockStepNs);
  }
}

void Unlock(MemoryHold& hold) {
  if (!hold.locked) return;
  for (const MemoryHold::Cgroup& c : hold.cgroups) {
    while (flock(c.fd.fd, LOCK_UN) != 0 && errno == EINTR) {
    }
  }
  hold.locked = false;
}

// One reading of the room for `hold`: each limited cgroup is opened (the first time it
// is met), locked against the other runs' updates, and its room is less what they
// have pending. Sets `short_of_fds` where a file or directory could not be opened for
// want of a descriptor, and `stuck` where another run kept a cgroup's lock too long.
std::uint64_t ReadRoomOnce(MemoryHold& hold, bool& short_of_fds, bool& stuck) {
  const FileReader read = [&short_of_fds](const std::string& path) {
    std::optional<std::string> text = ReadSmallFile(path);
    if (!text && (errno == EMFILE || errno == ENFILE)) short_of_fds = true;
    return text;
  };
  hold.others = 0;
  const LimitedFn limited = [&](const std::string& dir) -> std::uint64_t {
    hold.limited = true;
    if (!hold.coordinate) return 0;
    auto c = std::find_if(hold.cgroups.begin(), hold.cgroups.end(),
                          [&dir](const MemoryHold::Cgroup& known) { return known.dir == dir; });
    if (c == hold.cgroups.end()) {
      const int fd = OpenRetrying(dir, O_RDONLY | O_DIRECTORY);
      if (fd < 0) {
        short_of_fds = short_of_fds || errno == EMFILE || errno == ENFILE;
        return 0;
      }
      hold.cgroups.push_back(MemoryHold::Cgroup{Fd(fd), dir});
      c = hold.cgroups.end() - 1;
      if (hold.entry == 0) hold.entry = NewLedgerEntry();
    }
    if (!LockWithin(c->fd.fd)) {
      stuck = true;
      return 0;
    }
    hold.locked = true;
    const std::optional<std::uint64_t> others = OthersPending(c->fd.fd);
    if (!others) {
      // No ledger on this kernel: the lock is kept until the buffer is charged.
      hold.serialise = true;
      return 0;
    }
    hold.others = std::max(hold.others, *others);
    return *others;
  };
  return BudgetIn(OwnCgroupChains("memory"), read, limited);
}

// Reads the room into `hold` and returns it. A reading that runs out of descriptors
// after opening cgroups for the ledger is made again without them; one that still
// cannot read every file counts no more than the last reading less what was granted
// since (nothing before a first reading). A cgroup whose lock another run keeps too
// long leaves no room: what that run has pending is not known.
std::uint64_t ReadRoom(MemoryHold& hold) {
  bool short_of_fds = false, stuck = false;
  const std::size_t opened = hold.cgroups.size();
  std::uint64_t fresh = ReadRoomOnce(hold, short_of_fds, stuck);
  if (short_of_fds && hold.cgroups.size() > opened) {
    Forget(hold);
    short_of_fds = stuck = false;
    fresh = ReadRoomOnce(hold, short_of_fds, stuck);
  }
  if (short_of_fds) fresh = std::min(fresh, RoomLeft(hold));
  if (stuck) fresh = 0;
  hold.room = fresh;
  hold.granted = 0;
  return hold.room;
}

// How long a run waits, at most, for other runs to charge what they were granted
// before it settles for the room there is.
constexpr int kWaitSteps = 2000;
constexpr long kWaitStepNs = 5'000'000;

}  // namespace

std::uint64_t MemoryBudgetWith(const FileReader& read) {
  return BudgetIn(CgroupChainsWith(read, "memory"), read, nullptr);
}

std::size_t RoomWithin(std::size_t want, std::uint64_t budget) {
  if (want < kUncheckedBelow) return want;
  const std::uint64_t margin = kMargin + want / kPageTableShare;
  const std::uint64_t free = Sub(budget, margin);
  if (want <= free) return want;
  return static_cast<std::size_t>(free / kGrain * kGrain);
}

std::uint64_t RoomLeft(const MemoryHold& hold) { return Sub(hold.room, hold.granted); }

void Forget(MemoryHold& hold) {
  hold.cgroups.clear();
  hold.locked = false;
  hold.coordinate = false;
}

MemoryHold HoldMemory() {
  MemoryHold hold;
  ReadRoom(hold);
  Unlock(hold);
  // Without a cgroup limit there is nobody to coordinate with, and the reading stands
  // for the first grant; a limited cgroup is read again under its lock.
  hold.current = !hold.limited;
  return hold;
}

std::size_t Grant(MemoryHold& hold, std::size_t want) {
  if (want < kUncheckedBelow) return want;
  if (!hold.current) ReadRoom(hold);
  hold.current = false;
  std::size_t granted = RoomWithin(want, RoomLeft(hold));
  // Others' grants that will be charged soon may be all that stands in the way.
  for (int step = 0; granted < want && hold.others > 0 &&
                     RoomWithin(want, Add(hold.room, hold.others)) > granted && step < kWaitSteps;
       ++step) {
    Unlock(hold);
    Pause(kWaitStepNs);
    ReadRoom(hold);
    granted = RoomWithin(want, hold.room);
  }
  hold.granted += granted;
  hold.pending += granted;
  bool recorded = true;
  for (const MemoryHold::Cgroup& c : hold.cgroups) {
    recorded = SetPending(c.fd.fd, hold.entry, hold.pending) && recorded;
  }
  if (!recorded) hold.serialise = true;
  if (!hold.serialise) Unlock(hold);
  return granted;
}

void Charged(MemoryHold& hold) {
  if (hold.pending == 0 && !hold.locked) return;
  hold.pending = 0;
  for (const MemoryHold::Cgroup& c : hold.cgroups) SetPending(c.fd.fd, hold.entry, 0);
  Unlock(hold);
}

}  // namespace sys
