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

// The system as a table: the readings of the room in turn (the last one repeats),
// the lock and the share's entry. What the hold asks of it is logged in words.
struct FakeSystem final : RoomSystem {
  std::vector<Room> rooms;
  int busy = 0;  // TryLock answers kBusy this many times first; -1: always
  bool fails = false;
  std::uint64_t entry = 0;
  bool locked = false;
  int pauses = 0, reads = 0;
  std::string log;

  void Say(const std::string& word) { log += log.empty() ? word : " " + word; }
  Room ReadRoom() override {
    Say("read");
    return rooms[std::min<std::size_t>(static_cast<std::size_t>(reads++), rooms.size() - 1)];
  }
  Lock TryLock() override {
    if (fails) {
      Say("fail");
      return Lock::kFailed;
    }
    if (busy != 0) {
      if (!log.ends_with("busy")) Say("busy");
      if (busy > 0) --busy;
      return Lock::kBusy;
    }
    Say("lock");
    locked = true;
    return Lock::kTaken;
  }
  void Unlock() override {
    Say("unlock");
    locked = false;
  }
  std::uint64_t HolderPending() override {
    Say("entry");
    return entry;
  }
  void SetPending(std::uint64_t bytes) override {
    Say("set:" + std::to_string(bytes / kMiB));
    entry = bytes;
  }
  void Pause() override { ++pauses; }
};

Room Limited(std::uint64_t mib) { return Room{mib * kMiB, true, true}; }
Room Free(std::uint64_t mib) { return Room{mib * kMiB, false, true}; }

// One grant of a run, and whether its buffer is charged afterwards.
struct Ask {
  std::uint64_t want, cache;  // MiB
  bool charge;
  Granted want_granted;  // bytes in MiB
};

// The other runs, as the lock shows them.
struct Others {
  int busy = 0;  // the lock is busy for this many tries; -1: for ever
  bool fails = false;
  std::uint64_t entry = 0;  // MiB, stated by the holder
};

struct RunCase {
  std::string name;
  std::vector<Room> rooms;
  Others others;
  std::vector<Ask> asks;
  std::string log;  // of the whole run, its end included
  int pauses = 0;
};

// The grant, the wait, the charge and the end of runs, each through the fake.
TEST(Grant, RunsFollowTheProtocol) {
  const Others none, waited{3, false, 90}, stuck{-1, false, 150}, failing{0, true, 150};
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
      {"a limit: read again under the lock, the grant stated until it is charged",
       {Limited(300)},
       none,
       {{64, 64, true, {64, true, true}}},
       "read lock read set:64 granted set:0 unlock end"},
      {"a limit: read-ahead only where the file's page cache fits beside the grant",
       {Limited(100)},
       none,
       {{64, 64, true, {64, true, false}}},
       "read lock read set:64 granted set:0 unlock end"},
      {"a limit: a stream's every grant takes the lock again",
       {Limited(300), Limited(300), Limited(200)},
       none,
       {{64, 0, true, {64, true, true}}, {64, 0, true, {64, true, true}}},
       "read lock read set:64 granted set:0 unlock lock read set:64 granted set:0 unlock end"},
      {"refused: the end of the run clears the entry and lets the lock go",
       {Limited(50)},
       none,
       {{64, 64, false, {44, true, false}}},
       "read lock read set:44 granted end set:0 unlock"},
      {"no room at all: nothing to charge",
       {Limited(50), Limited(3)},
       none,
       {{64, 64, false, {0, false, false}}},
       "read lock read set:0 granted end set:0 unlock"},
      {"another run holds the lock: wait, then read what it charged",
       {Limited(300), Limited(120)},
       waited,
       {{64, 64, true, {64, true, false}}},
       "read busy lock read set:64 granted set:0 unlock end",
       3},
      {"a lock held past the wait: the holder's entry is in use",
       {Limited(200)},
       stuck,
       {{64, 0, false, {44, true, true}}},
       "read busy read entry granted end",
       kLockSteps},
      {"the wait is the run's in all, not each grant's",
       {Limited(300)},
       stuck,
       {{64, 0, true, {64, true, true}}, {64, 0, true, {64, true, true}}},
       "read busy read entry granted read entry granted end",
       kLockSteps},
      {"a lock that fails: no coordination, and no entry is counted",
       {Limited(200)},
       failing,
       {{64, 0, true, {64, true, true}}, {64, 0, true, {64, true, true}}},
       "read fail read granted read granted end"},
      {"a reading short of descriptors counts no more than the last",
       {Limited(200), Room{1000 * kMiB, true, false}},
       none,
       {{256, 0, false, {194, true, true}}},
       "read lock read set:194 granted end set:0 unlock"},
      {"a first reading short of descriptors leaves no room",
       {Room{1000 * kMiB, false, false}, Room{1000 * kMiB, true, false}},
       none,
       {{64, 0, false, {0, false, true}}, {2, 0, false, {0, false, true}}},
       "read granted read lock read set:0 granted end set:0 unlock"},
      {"requests under 1 MiB are granted unread",
       {Limited(0)},
       none,
       {{0, 0, false, {0, false, true}}},
       "read granted end"},
  };
  for (const RunCase& run : runs) {
    FakeSystem fake;
    fake.rooms = run.rooms;
    fake.busy = run.others.busy;
    fake.fails = run.others.fails;
    fake.entry = run.others.entry * kMiB;
    {
      MemoryHold hold(fake);
      for (const Ask& ask : run.asks) {
        const Granted g = Grant(hold, ask.want * kMiB, ask.cache * kMiB);
        fake.Say("granted");
        EXPECT_EQ(g.bytes, ask.want_granted.bytes * kMiB) << run.name;
        EXPECT_EQ(g.charge_first, ask.want_granted.charge_first) << run.name;
        EXPECT_EQ(g.advise, ask.want_granted.advise) << run.name;
        if (ask.charge) {
          Charged(hold);
          EXPECT_FALSE(fake.locked) << run.name;
        }
      }
      fake.Say("end");
    }
    EXPECT_FALSE(fake.locked) << run.name << ": the lock outlived the run";
    EXPECT_EQ(fake.log, run.log) << run.name;
    EXPECT_EQ(fake.pauses, run.pauses) << run.name;
  }
}

}  // namespace
}  // namespace sys
