#include "sys/linux/room/grant.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace sys {
namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

TEST(Grant, RoomWithinKeepsAMarginAndSkipsSmallRequests) {
  struct Case {
    std::size_t want;
    std::uint64_t room;
    std::size_t granted;
  };
  const std::size_t m = kMiB;
  // The margin: 4 MiB, and 1/256 of the request for page tables.
  const std::size_t exact = 240 * m + 4 * m + 240 * m / 256;
  const std::vector<Case> cases = {
      {26, 0, 26},                      // under 1 MiB: never looked at
      {m - 1, 0, m - 1},                //
      {m, kUnlimited, m},               //
      {150 * m, 250 * m, 150 * m},      // fits
      {240 * m, exact, 240 * m},        // fits with the margin exactly
      {240 * m, exact - 1, 238 * m},    // does not: what is left, in whole 2 MiB steps
      {400 * m, 250 * m + 5, 244 * m},  // 250 less 4 and 1.5625 of margin
      {64 * m, 5 * m + m / 2, 0},       // less than 2 MiB left
      {64 * m, 3 * m - 1, 0},           // less than the margin
      {64 * m, 0, 0},                   //
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RoomWithin(c.want, c.room), c.granted) << c.want << " in " << c.room;
  }
}

// How many pauses the fake's wait lasts.
constexpr int kWaitSteps = 10;

// The system as a table: the readings of the room in turn (the last one repeats),
// the lock and the other runs' entries. What the hold asks of it is logged in words.
struct Fake {
  std::vector<Room> rooms;
  int busy = 0;  // try_lock answers kBusy this many times first; -1: always
  bool fails = false;
  bool ledger = true;
  int ahead = 0;  // runs of this program in the cgroup that started before, ending in turn
  bool locked = false;
  std::uint64_t entry = 0;  // this run's
  int pauses = 0, reads = 0;
  std::string log;

  // Each wait shows once, as "busy", however many steps it lasts.
  void Say(const std::string& word) {
    if (word == "busy" && log.ends_with("busy")) return;
    log += log.empty() ? word : " " + word;
  }

  RoomSystem System() {
    RoomSystem s;
    s.read_room = [this](bool with_others, const std::vector<std::string>& known) {
      Say("read");
      Room r = rooms[std::min<std::size_t>(static_cast<std::size_t>(reads++), rooms.size() - 1)];
      if (with_others) Say("others");
      // A reading short of descriptors finds the entries only at the limits it knows.
      if (!with_others || !ledger || (!r.complete && known.empty())) r.others = 0;
      r.bytes = r.bytes > r.others ? r.bytes - r.others : 0;
      return r;
    };
    s.try_lock = [this](const std::vector<std::string>& where) {
      if (where.empty()) return Say("lock@nowhere"), Lock::kFailed;
      if (fails) return Say("fail"), Lock::kFailed;
      if (busy != 0) {
        if (busy > 0) --busy;
        return Say("busy"), Lock::kBusy;
      }
      locked = true;
      return Say("lock"), Lock::kTaken;
    };
    s.unlock = [this] {
      Say("unlock");
      locked = false;
    };
    s.enter = [this](std::uint64_t bytes, const std::vector<std::string>& where) {
      // An entry must name the cgroups it counts in.
      Say("enter:" + std::to_string(bytes / kMiB) +
          (bytes != 0 && where.empty() ? "@nowhere" : ""));
      if (ledger) entry = bytes;
      return ledger;
    };
    s.first = [this](const std::vector<std::string>& where) {
      Say(where.empty() ? "first?@nowhere" : "first?");
      return ahead-- <= 0;
    };
    s.pause = [this] {
      if (pauses == kWaitSteps) return false;
      ++pauses;
      return true;
    };
    return s;
  }
};

// A reading under a limit, and the other runs' entries at it, which count where the
// run reads them.
Room Limited(std::uint64_t mib, std::uint64_t others_mib = 0) {
  return Room{mib * kMiB, true, others_mib * kMiB, {"/cg/limited"}};
}
Room Free(std::uint64_t mib) { return Room{mib * kMiB, true, 0, {}}; }

// One grant of a run, and whether its buffer is charged afterwards.
struct Ask {
  std::uint64_t want, cache;  // MiB
  bool charge;
  Granted want_granted;  // bytes in MiB
  bool slow = false;     // a file not cached, or a stream
};

// The other runs, as the share shows them.
struct Others {
  int busy = 0;  // the lock is busy for this many tries; -1: for ever
  bool fails = false;
  bool ledger = true;
  int ahead = 0;  // runs that started before this one, which end one a look
};

struct RunCase {
  std::string name;
  std::vector<Room> rooms;
  Others others;
  std::vector<Ask> asks;
  std::string log;  // of the whole run, its end included
  int pauses = 0;
};

// The grant, the wait, the charge and the end of runs, each through the fake. The
// test logs "granted" where each grant returns and "end" where the run ends.
TEST(Grant, RunsFollowTheProtocol) {
  const Others none, waited{3, false, true}, stuck{-1, false, true};
  // A lock that fails takes the ledger with it: both are fcntl's.
  const Others failing{0, true, false}, no_ledger{0, false, false};
  const Others after_3{0, true, false, 3}, after_many{0, true, false, 1000};
  const std::vector<RunCase> runs = {
      {"no limit: the first reading serves, and nothing is locked",
       {Free(1000)},
       none,
       {{64, 64, false, {64, false, true}}},
       "read granted end"},
      {"no limit: a stream's next grant reads again",
       {Free(1000), Free(100)},
       none,
       {{64, 0, false, {64, false, true}}, {128, 0, false, {94, false, true}}},
       "read granted read granted end"},
      {"a limit: entered, read under the lock, entered again, the lock let go",
       {Limited(300, 100)},
       none,
       {{64, 64, true, {64, false, true}}},
       "read lock enter:64 read others enter:64 unlock granted enter:0 end"},
      {"a limit: where the file's page cache does not fit beside, charged first",
       {Limited(300, 180)},
       none,
       {{64, 64, true, {64, true, false}}},
       "read lock enter:64 read others enter:64 unlock granted enter:0 end"},
      {"a limit: a slow read is charged first, and a stream takes the lock at every grant",
       {Limited(300)},
       none,
       {{64, 0, true, {64, true, true}, true}, {64, 0, true, {64, true, true}, true}},
       "read lock enter:64 read others enter:64 unlock granted enter:0 lock enter:64 read "
       "others enter:64 unlock granted enter:0 end"},
      {"refused: the end of the run clears the entry",
       {Limited(50)},
       none,
       {{64, 64, false, {44, true, false}}},
       "read lock enter:64 read others enter:44 unlock granted end enter:0"},
      {"no room at all: the entry cleared and the lock let go at once",
       {Limited(50), Limited(3)},
       none,
       {{64, 64, false, {0, false, false}}},
       "read lock enter:64 read others enter:0 unlock granted end"},
      {"another run holds the lock: wait, then read what it left",
       {Limited(300), Limited(120)},
       waited,
       {{64, 64, true, {64, true, false}}},
       "read busy lock enter:64 read others enter:64 unlock granted enter:0 end",
       3},
      {"a lock held past the wait: entered before the reading, the others' entries count",
       {Limited(200, 150)},
       stuck,
       {{64, 0, true, {44, false, true}}},
       "read busy enter:64 read others enter:0 enter:64 read others enter:44 granted enter:0 "
       "end",
       kWaitSteps},
      {"the wait is the run's in all, not each grant's",
       {Limited(300, 150)},
       stuck,
       {{64, 0, true, {64, false, true}}, {64, 0, true, {64, false, true}}},
       "read busy enter:64 read others enter:64 granted enter:0 enter:64 read others "
       "enter:64 "
       "granted enter:0 end",
       kWaitSteps},
      {"a lock that fails: no coordination, no entry counted, the grant charged first",
       {Limited(200, 150)},
       failing,
       {{64, 0, true, {64, true, true}}, {64, 0, true, {64, true, true}}},
       "read fail read others first? granted read others first? granted end"},
      {"no slot in the ledger: the lock let go, a slot waited for, and refused without one",
       {Limited(300)},
       no_ledger,
       {{64, 0, false, {0, false, true}}},
       "read lock enter:64 unlock lock enter:64 unlock lock enter:64 unlock lock enter:64 "
       "unlock lock enter:64 unlock lock enter:64 unlock lock enter:64 unlock lock enter:64 "
       "unlock lock enter:64 unlock lock enter:64 unlock lock enter:64 unlock read others "
       "granted end",
       kWaitSteps},
      {"other runs' entries alone stand in the way: wait, this run's entry cleared",
       {Limited(300), Limited(300, 200), Limited(180)},
       none,
       {{128, 0, true, {128, false, true}}},
       "read lock enter:128 read others enter:0 unlock lock enter:128 read others enter:128 "
       "unlock granted enter:0 end",
       1},
      {"a limit gone under the lock: the entry and the lock go at once",
       {Limited(300), Free(300)},
       none,
       {{64, 0, false, {64, false, true}}},
       "read lock enter:64 read others enter:0 unlock granted end"},
      {"a reading short of descriptors keeps the limit it could not read",
       {Limited(300), Room{1000 * kMiB, false, 0, {}}},
       none,
       {{64, 250, true, {64, true, false}}},
       "read lock enter:64 read others enter:64 unlock granted enter:0 end"},
      {"a reading short of descriptors counts no more than the last",
       {Limited(200), Room{1000 * kMiB, false, 0, {"/cg/limited"}}},
       none,
       {{256, 0, false, {194, false, true}}},
       "read lock enter:256 read others enter:194 unlock granted end enter:0"},
      {"a reading short of descriptors counts the entries at the limits known",
       {Limited(200), Room{1000 * kMiB, false, 150 * kMiB, {}}, Room{1000 * kMiB, false, 0, {}}},
       none,
       {{64, 0, true, {64, false, true}}},
       "read lock enter:64 read others enter:0 unlock lock enter:64 read others enter:64 unlock "
       "granted enter:0 end",
       1},
      {"a first reading short of descriptors is unknown: read again at the grant",
       {Room{1000 * kMiB, false, 0, {}}, Free(300)},
       none,
       {{64, 0, false, {64, false, true}}},
       "read read granted end"},
      {"no complete reading at all: refused",
       {Room{1000 * kMiB, false, 0, {}}},
       none,
       {{64, 0, false, {0, false, true}}},
       "read read granted end"},
      {"a lock that fails: wait for the runs that started before to end, then read again",
       {Limited(20), Limited(200)},
       after_3,
       {{64, 0, true, {64, true, true}}},
       "read fail read others first? first? first? first? read others granted end",
       3},
      {"a lock that fails, and runs before this one that never end: refused",
       {Limited(200)},
       after_many,
       {{64, 0, true, {0, false, true}}},
       "read fail read others first? first? first? first? first? first? first? first? first? "
       "first? "
       "first? granted end",
       kWaitSteps},
      {"requests under 1 MiB are granted unread",
       {Limited(0)},
       none,
       {{0, 0, false, {0, false, true}}},
       "read granted end"},
  };
  for (const RunCase& run : runs) {
    Fake fake;
    fake.rooms = run.rooms;
    fake.busy = run.others.busy;
    fake.fails = run.others.fails;
    fake.ledger = run.others.ledger;
    fake.ahead = run.others.ahead;
    {
      MemoryHold hold(fake.System());
      for (const Ask& ask : run.asks) {
        const Granted g = Grant(hold, static_cast<std::size_t>(ask.want * kMiB),
                                static_cast<std::size_t>(ask.cache * kMiB), ask.slow);
        fake.Say("granted");
        EXPECT_EQ(g.bytes, ask.want_granted.bytes * kMiB) << run.name;
        EXPECT_EQ(g.charge_first, ask.want_granted.charge_first) << run.name;
        EXPECT_EQ(g.advise, ask.want_granted.advise) << run.name;
        if (ask.charge) {
          Charged(hold);
          EXPECT_FALSE(fake.locked) << run.name;
          EXPECT_EQ(fake.entry, 0u) << run.name;
        }
      }
      fake.Say("end");
    }
    EXPECT_FALSE(fake.locked) << run.name << ": the lock outlived the run";
    EXPECT_EQ(fake.entry, 0u) << run.name << ": the entry outlived the run";
    EXPECT_EQ(fake.log, run.log) << run.name;
    EXPECT_EQ(fake.pauses, run.pauses) << run.name;
  }
}

}  // namespace
}  // namespace sys
