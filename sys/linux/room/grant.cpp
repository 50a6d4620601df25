#include "sys/linux/room/grant.h"

#include <algorithm>
#include <utility>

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

using Turn = MemoryHold::Turn;

// What moves a hold's turn: the lock taken, the call failing, the run's wait over, and
// the lock let go.
enum Event { kTaken, kFailed, kWaitOver, kLetGo };

// The turn each event leads to, by turn (the table in docs/architecture.md): only a run
// that asks for the lock can get it, fail, or give up on it.
constexpr Turn kNext[4][4] = {
    /* kAsk    */ {Turn::kHeld, Turn::kAlone, Turn::kGaveUp, Turn::kAsk},
    /* kHeld   */ {Turn::kHeld, Turn::kHeld, Turn::kHeld, Turn::kAsk},
    /* kGaveUp */ {Turn::kGaveUp, Turn::kGaveUp, Turn::kGaveUp, Turn::kGaveUp},
    /* kAlone  */ {Turn::kAlone, Turn::kAlone, Turn::kAlone, Turn::kAlone},
};

// The one place a turn changes; letting go of a held lock unlocks it.
void Move(MemoryHold& h, Event e) {
  if (e == kLetGo && h.turn == Turn::kHeld) h.system.unlock();
  h.turn = kNext[static_cast<int>(h.turn)][e];
}

// Takes the lock, waiting for it while the run's wait lasts.
void TakeTurn(MemoryHold& h) {
  while (h.turn == Turn::kAsk) {
    switch (h.system.try_lock(h.limiting)) {
      case Lock::kTaken: Move(h, kTaken); break;
      case Lock::kFailed: Move(h, kFailed); break;
      case Lock::kBusy:
        if (!h.system.pause()) Move(h, kWaitOver);
        break;
    }
  }
}

void LetGo(MemoryHold& h) { Move(h, kLetGo); }

void ReadRoom(MemoryHold& h) {
  // Entries are read once the lock was asked for: held, given up on, or failed.
  Room r = h.system.read_room(h.turn != Turn::kAsk, h.limiting);
  // A reading short of descriptors counts no more than the last complete one left, and
  // a limit it could not read is still there; without a complete one, the room is
  // unknown, and nothing is granted.
  if (!r.complete) {
    r.bytes = h.complete ? std::min(r.bytes, SaturatingSub(*h.complete, r.others)) : 0;
    for (std::string& dir : h.limiting) {
      if (std::find(r.limiting.begin(), r.limiting.end(), dir) == r.limiting.end()) {
        r.limiting.push_back(std::move(dir));
      }
    }
  }
  if (r.complete) h.complete = SaturatingAdd(r.bytes, r.others);
  h.room = r.bytes;
  h.others = r.others;
  h.limiting = std::move(r.limiting);
}

// Reads the room for a grant of `want`: under a limit, with the lock where it can be
// had, and with `want` entered first, so that a run that reads before this one has
// settled its grant counts it (runs past a lock held too long read without it). With
// every slot of the ledger taken, a run waits for one as for the lock: a run without
// an entry is seen by no other.
void ReadFor(MemoryHold& h, std::uint64_t want) {
  do {
    if (Limited(h)) {
      TakeTurn(h);
      while (h.turn != Turn::kAlone && !(h.entered = h.system.enter(want, h.limiting))) {
        LetGo(h);
        if (!h.system.pause()) {
          Move(h, kWaitOver);
          break;
        }
        TakeTurn(h);
      }
    }
    ReadRoom(h);
  } while (Limited(h) && h.turn == Turn::kAsk);
}

// Clears this run's entry, if it has one.
void Leave(MemoryHold& h) {
  if (h.entered) h.system.enter(0, h.limiting);
  h.entered = false;
}

}  // namespace

std::size_t RoomWithin(std::size_t want, std::uint64_t room) {
  if (!Checked(want)) return want;
  const std::uint64_t margin = kMargin + want / kPageTableShare;
  const std::uint64_t free = SaturatingSub(room, margin);
  if (want <= free) return want;
  return static_cast<std::size_t>(free / kGrain * kGrain);
}

MemoryHold::MemoryHold(RoomSystem s) : system(std::move(s)) {
  // Before the file is opened, while descriptors are surely free; the share is not
  // opened for it, so that it takes none.
  ReadRoom(*this);
  // Without a cgroup limit there is nobody to coordinate with, and this reading stands
  // for the first grant; a limited cgroup is read again under the lock.
  current = complete && !Limited(*this);
}

MemoryHold::~MemoryHold() { Charged(*this); }

Granted Grant(MemoryHold& hold, std::size_t want, std::size_t cache, bool slow) {
  if (!Checked(want)) return Granted{want, false, true};
  if (!hold.current) ReadFor(hold, want);
  hold.current = false;
  // Runs that cannot coordinate take turns by age: the first of those in the cgroup
  // reads the room that the ones before it left when they ended.
  if (hold.turn == Turn::kAlone && Limited(hold) && !hold.system.first(hold.limiting)) {
    bool first = false;
    while (!first && hold.system.pause()) first = hold.system.first(hold.limiting);
    if (first) ReadFor(hold, want);
    if (!first) hold.room = 0;
  }
  // A run that the others cannot see takes nothing.
  if (Limited(hold) && hold.turn != Turn::kAlone && !hold.entered) hold.room = 0;
  std::size_t granted = RoomWithin(want, hold.room);
  // Other runs' grants, which they charge soon, may be all that stands in the way.
  // This run's entry is cleared while it waits, so that two runs never wait for each
  // other.
  while (granted < want && RoomWithin(want, SaturatingAdd(hold.room, hold.others)) > granted) {
    Leave(hold);
    LetGo(hold);
    const bool more = hold.system.pause();
    if (!more) Move(hold, kWaitOver);
    ReadFor(hold, want);
    granted = RoomWithin(want, hold.room);
    if (!more) break;
  }
  Granted g;
  g.bytes = granted;
  // Freeing costs the run what the end would do after it, out of sight: only where
  // a few runs' buffers left to their ends could fill the room; under a limit, which
  // charges an ended process's memory until its teardown is done, sooner.
  g.give_back = g.bytes > hold.room / (Limited(hold) ? 8 : 4);
  hold.room = SaturatingSub(hold.room, g.bytes);
  if (hold.complete) hold.complete = SaturatingSub(*hold.complete, g.bytes);
  // Page cache asked for ahead fills memory faster than it is reclaimed.
  g.advise = RoomWithin(cache, hold.room) == cache;
  const bool needs_entry = Limited(hold) && g.bytes > 0;
  if (needs_entry && hold.turn != Turn::kAlone) {
    hold.entered = hold.system.enter(g.bytes, hold.limiting);
  } else {
    Leave(hold);
  }
  // Charged first: near the limit, so that read-ahead pages cannot take the grant's
  // place; where the read is slow, so that an entry counted beside the usage it is
  // growing into soon goes; and where no entry shows the grant, so that the usage
  // shows it soon instead.
  g.charge_first = needs_entry && (!g.advise || slow || !hold.entered);
  LetGo(hold);
  return g;
}

void Charged(MemoryHold& hold) {
  Leave(hold);
  LetGo(hold);
}

}  // namespace sys
