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

std::uint64_t Sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }
std::uint64_t Add(std::uint64_t a, std::uint64_t b) {
  return a > kUnlimited - b ? kUnlimited : a + b;
}

using Turn = MemoryHold::Turn;

// Takes the lock, waiting for it as long as what is left of the run's wait.
void TakeTurn(MemoryHold& h) {
  while (h.turn == Turn::kAsk) {
    switch (h.system.try_lock()) {
      case Lock::kTaken: h.turn = Turn::kHeld; break;
      case Lock::kFailed: h.turn = Turn::kAlone; break;
      case Lock::kBusy:
        if (h.steps == kLockSteps) {
          h.turn = Turn::kGaveUp;
          break;
        }
        ++h.steps;
        h.system.pause();
        break;
    }
  }
}

void ReadRoom(MemoryHold& h) {
  // Entries are read with the lock held, or once the wait for it is over.
  Room r = h.system.read_room(h.turn == Turn::kHeld || h.turn == Turn::kGaveUp);
  // A reading short of descriptors counts no more than the last one left, and a limit
  // it could not read is still there.
  if (!r.complete) {
    r.bytes = std::min(r.bytes, h.room);
    r.limited = r.limited || h.limited;
  }
  h.room = r.bytes;
  h.limited = r.limited;
  h.others = r.others;
  if (r.complete || !r.limiting.empty()) h.limiting = std::move(r.limiting);
}

// Reads the room for a grant of `want`, under the lock where a limit applies; a limit
// first met by a reading is read again under it. A run that has given up on the lock
// enters `want` before it reads, so that runs reading at once without the lock each
// see the others' and none takes what another does.
void ReadUnderLock(MemoryHold& h, std::uint64_t want) {
  do {
    if (h.limited) TakeTurn(h);
    if (h.limited && h.turn == Turn::kGaveUp) h.entered = h.system.enter(want, h.limiting);
    ReadRoom(h);
  } while (h.limited && h.turn == Turn::kAsk);
}

void LetGo(MemoryHold& h) {
  if (h.turn != Turn::kHeld) return;
  h.system.unlock();
  h.turn = Turn::kAsk;
}

}  // namespace

std::size_t RoomWithin(std::size_t want, std::uint64_t room) {
  if (want < kUncheckedBelow) return want;
  const std::uint64_t margin = kMargin + want / kPageTableShare;
  const std::uint64_t free = Sub(room, margin);
  if (want <= free) return want;
  return static_cast<std::size_t>(free / kGrain * kGrain);
}

MemoryHold::MemoryHold(RoomSystem s) : system(std::move(s)) {
  // Before the file is opened, while descriptors are surely free; the share is not
  // opened for it, so that it takes none.
  ReadRoom(*this);
  // Without a cgroup limit there is nobody to coordinate with, and this reading stands
  // for the first grant; a limited cgroup is read again under the lock.
  current = !limited;
}

MemoryHold::~MemoryHold() { Charged(*this); }

Granted Grant(MemoryHold& hold, std::size_t want, std::size_t cache) {
  if (want < kUncheckedBelow) return Granted{want, false, true};
  if (!hold.current) ReadUnderLock(hold, want);
  hold.current = false;
  std::size_t granted = RoomWithin(want, hold.room);
  // Other runs' grants, which they charge soon, may be all that stands in the way.
  while (granted < want && RoomWithin(want, Add(hold.room, hold.others)) > granted &&
         hold.steps < kLockSteps) {
    LetGo(hold);
    ++hold.steps;
    hold.system.pause();
    ReadUnderLock(hold, want);
    granted = RoomWithin(want, hold.room);
  }
  Granted g;
  g.bytes = granted;
  hold.room = Sub(hold.room, g.bytes);
  // Page cache asked for ahead fills memory faster than it is reclaimed.
  g.advise = RoomWithin(cache, hold.room) == cache;
  g.charge_first = hold.limited && g.bytes > 0 && !g.advise;
  const bool needs_entry = hold.limited && g.bytes > 0;
  if (hold.turn != Turn::kAlone && (needs_entry || hold.entered)) {
    hold.entered = hold.system.enter(needs_entry ? g.bytes : 0, hold.limiting) && needs_entry;
  }
  // Without an entry that shows the grant, the lock shows it until it is charged.
  if (!needs_entry || hold.entered) LetGo(hold);
  return g;
}

void Charged(MemoryHold& hold) {
  if (hold.entered) hold.system.enter(0, hold.limiting);
  hold.entered = false;
  LetGo(hold);
}

}  // namespace sys
