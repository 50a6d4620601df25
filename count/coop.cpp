#include "count/coop.h"

#include <algorithm>
#include <atomic>
#include <exception>

#include "count/chan_coop.h"
#include "count/stage_test_helper.h"
#include "count/worker.h"

namespace count {
namespace {

// How much of its slot a frame may take: all of it, but where a test stages a frame
// too large for its slot (count/stage_test_helper.h).
std::atomic<std::size_t> frame_room{Coop::kFrameBytes};

// The promise's members below have the names the language looks up.
// NOLINTBEGIN(readability-identifier-naming)

// The coroutine type of a worker. It starts suspended (the stage starts all ten
// before its first receive) and stays suspended at its end, so that the Coop can
// destroy it.
struct CoopTask {
  struct promise_type {
    // The frame goes into its worker's slot; one too large for it starts no worker.
    static void* operator new(std::size_t size, Coop& coop, int k, Piece, Chan&, CountFn) noexcept {
      return size <= frame_room.load(std::memory_order_relaxed) ? coop.frames[k] : nullptr;
    }
    static void operator delete(void*) noexcept {}
    static CoopTask get_return_object_on_allocation_failure() noexcept { return {}; }

    CoopTask get_return_object() noexcept {
      return {std::coroutine_handle<promise_type>::from_promise(*this)};
    }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
    // Counting throws nothing.
    void unhandled_exception() noexcept { std::terminate(); }
  };
  std::coroutine_handle<> handle;
};

// NOLINTEND(readability-identifier-naming)

CoopTask CoopWorker(Coop& coop, int k, Piece data, Chan& ch, CountFn count) {
  Count n = 0;
  for (;;) {
    const Piece turn = data.first(std::min(data.size(), kTurnBytes));
    n += CountWithPermit(turn, count);
    data = data.subspan(turn.size());
    if (data.empty()) break;
    co_await std::suspend_always{};  // the next worker's turn
  }
  coop.counting[k] = false;
  co_await CoopSend(ch, n);
}

// Resumes the next worker still counting, round the ring; false when there is none.
bool GiveTurn(Coop& coop) {
  for (int i = 0; i < coop.started; ++i) {
    const int k = (coop.next + i) % coop.started;
    if (coop.counting[k]) {
      coop.next = k + 1;
      coop.workers[k].resume();
      return true;
    }
  }
  return false;
}

}  // namespace

Coop::~Coop() {
  for (int k = 0; k < started; ++k) {
    if (!workers[k].done()) workers[k].resume();  // its value is taken: the send returns
    workers[k].destroy();
  }
}

bool StartCoop(Coop& coop, Piece data, Chan& ch, CountFn count) {
  const int k = coop.started;
  if (k == coop.slots) return false;
  const std::coroutine_handle<> h = CoopWorker(coop, k, data, ch, count).handle;
  if (!h) return false;
  coop.workers[k] = h;
  coop.counting[k] = true;
  coop.started = k + 1;
  return true;
}

std::size_t SetCoopFrameRoomForTest(std::size_t bytes) {
  return frame_room.exchange(std::min(bytes, Coop::kFrameBytes));
}

Count RecvCoop(Chan& ch, Coop& coop) {
  Count v = 0;
  while (!TryRecv(ch, v)) {
    if (!GiveTurn(coop)) return Recv(ch);
  }
  return v;
}

}  // namespace count
