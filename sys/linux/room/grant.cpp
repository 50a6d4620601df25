#include "sys/linux/room/grant.h"

#include <algorithm>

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

using Turn = MemoryHold::Turn;

// Takes the lock, waiting for it as long as what is left of the run's wait.
void TakeTurn(MemoryHold& h) {
  while (h.turn == Turn::kAsk) {
    switch (h.system->TryLock()) {
      case Lock::kTaken: h.turn = Turn::kHeld; break;
      case Lock::kFailed: h.turn = Turn::kAlone; break;
      case Lock::kBusy:
        if (h.steps == kLockSteps) {
          h.turn = Turn::kGaveUp;
          break;
        }
        ++h.steps;
        h.system->Pause();
        break;
    }
  }
}

void ReadRoom(MemoryHold& h) {
  Room r = h.system->ReadRoom();
  // A reading short of descriptors counts no more than the last one left.
  if (!r.complete) r.bytes = std::min(r.bytes, h.room);
  // The run holding the lock may not have charged its grant yet.
  if (r.limited && h.turn == Turn::kGaveUp) r.bytes = Sub(r.bytes, h.system->HolderPending());
  h.room = r.bytes;
  h.limited = r.limited;
}

}  // namespace

std::size_t RoomWithin(std::size_t want, std::uint64_t room) {
  if (want < kUncheckedBelow) return want;
  const std::uint64_t margin = kMargin + want / kPageTableShare;
  const std::uint64_t free = Sub(room, margin);
  if (want <= free) return want;
  return static_cast<std::size_t>(free / kGrain * kGrain);
}

MemoryHold::MemoryHold(RoomSystem& s) : system(&s) {
  ReadRoom(*this);
  // Without a cgroup limit there is nobody to coordinate with, and this reading stands
  // for the first grant; a limited cgroup is read again under the lock.
  current = !limited;
}

MemoryHold::~MemoryHold() { Charged(*this); }

Granted Grant(MemoryHold& hold, std::size_t want, std::uint64_t cache) {
  if (want < kUncheckedBelow) return Granted{want, false, true};
  if (!hold.current) {
    // A limit first met by this reading is read again under the lock.
    do {
      if (hold.limited) TakeTurn(hold);
      ReadRoom(hold);
    } while (hold.limited && hold.turn == MemoryHold::Turn::kAsk);
  }
  hold.current = false;
  Granted g;
  g.bytes = RoomWithin(want, hold.room);
  hold.room = Sub(hold.room, g.bytes);
  // Page cache asked for ahead fills a cgroup faster than it is reclaimed.
  g.advise = !hold.limited || RoomWithin(cache, hold.room) == cache;
  // Touched at once, the buffer is charged before the read's page cache, which the
  // kernel cannot reclaim while it is still being read in, can take its place.
  g.charge_first = hold.limited && g.bytes > 0;
  if (hold.turn == Turn::kHeld) hold.system->SetPending(g.bytes);
  return g;
}

void Charged(MemoryHold& hold) {
  if (hold.turn != Turn::kHeld) return;
  hold.system->SetPending(0);
  hold.system->Unlock();
  hold.turn = Turn::kAsk;
}

}  // namespace sys
