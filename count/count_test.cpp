#include "chunkcount/count.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "chunkcount/chan.h"
#include "chunkcount/parallelism.h"
#include "count/coop.h"
#include "count/stage.h"
#include "count/stage_test_helper.h"

namespace count {
namespace {

Piece Bytes(const std::vector<std::uint8_t>& v) { return {v.data(), v.size()}; }

TEST(Chunk, CountsUnsignedBytesAboveOneHundred) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    Count want;
  };
  const std::vector<Case> cases = {
      {{}, 0},
      {{100}, 0},
      {{101}, 1},
      {{127}, 1},
      {{128}, 1},
      {{255}, 1},
      {{0, 32, 10, 13, 48, 57, 65, 90, 97, 98, 99, 100}, 0},  // controls, digits, A-Z, a-d
      {{'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j'}, 6},
      {{0xc3, 0xa9}, 2},  // each byte of a two-byte UTF-8 character counts
      {std::vector<std::uint8_t>(300, 200), 300},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Chunk(Bytes(c.bytes)), c.want) << "bytes: " << c.bytes.size();
  }
  for (int b = 0; b < 256; ++b) {
    const std::vector<std::uint8_t> one = {static_cast<std::uint8_t>(b)};
    EXPECT_EQ(Chunk(Bytes(one)), b > 100 ? 1 : 0) << "byte " << b;
  }
}

TEST(ChunkSize, IsLengthOverTenRoundedDown) {
  EXPECT_EQ(ChunkSize(0), 0);
  EXPECT_EQ(ChunkSize(9), 0);
  EXPECT_EQ(ChunkSize(10), 1);
  EXPECT_EQ(ChunkSize(19), 1);
  EXPECT_EQ(ChunkSize(25), 2);
  EXPECT_EQ(ChunkSize(std::int64_t{5} << 30), std::int64_t{512} << 20);
}

// Eight bytes per draw: the stages that run on threads need tens of MiB.
std::vector<std::uint8_t> RandomBytes(std::size_t n, std::uint32_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; i += 8) {
    const std::uint64_t r = rng();
    for (std::size_t j = i; j < std::min(n, i + 8); ++j) {
      v[j] = static_cast<std::uint8_t>(r >> (8 * (j - i)));
    }
  }
  return v;
}

TEST(CountChunks, TotalEqualsSequentialCountForEveryLength) {
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 40; ++n) lengths.push_back(n);
  for (const std::size_t n : {99u, 100u, 101u, 4095u, 65537u, 1u << 20}) lengths.push_back(n);
  for (const std::size_t n : lengths) {
    const auto bytes = RandomBytes(n, static_cast<std::uint32_t>(n));
    const Piece p = Bytes(bytes);
    EXPECT_EQ(CountChunks(p, static_cast<Count>(n)), Chunk(p)) << "length " << n;
  }
}

TEST(CountChunks, SampleFileSplitsIntoNinePairsAndASeven) {
  const std::string text = "zzzzzzzzzzaaaaaaaaaaeeeee";
  const Piece p(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  EXPECT_EQ(ChunkSize(25), 2);
  EXPECT_EQ(CountChunks(p, 25), 15);
}

// The worker body on its own: one send of Chunk(data), which completes only once it
// has been received. A second send would leave the worker blocked after the first
// receive; the test then takes that value too, so that it fails rather than hangs.
TEST(ChanChunk, SendsTheCountOnceAndOnlyReturnsWhenItIsReceived) {
  const std::string text = "zzzzzzzzzzaaaaaaaaaaeeeee";
  const auto random = RandomBytes(100003, 21);
  const std::vector<Piece> pieces = {
      Piece(), Piece(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
      Bytes(random)};
  for (const Piece data : pieces) {
    Chan ch;  // outlives the worker's return from its send: the thread is joined below
    std::atomic<bool> returned{false};
    std::thread worker([&] {
      ChanChunk(data, ch);
      returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (returned.load()) {
      ADD_FAILURE() << "ChanChunk returned with nobody receiving, size " << data.size();
      worker.join();
      continue;
    }
    EXPECT_EQ(Recv(ch), Chunk(data)) << "size " << data.size();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!returned.load() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!returned.load()) {
      ADD_FAILURE() << "ChanChunk sent a second value: " << Recv(ch) << ", size " << data.size();
    }
    worker.join();
  }
}

// Records which pieces the workers were given, and how many counted at once.
std::atomic<int> active{0};
std::atomic<int> peak{0};
std::mutex seen_mu;
std::vector<std::size_t> seen_sizes;

void RecordPeak(int now) {
  int prev = peak.load();
  while (prev < now && !peak.compare_exchange_weak(prev, now)) {
  }
}

Count WatchedChunk(Piece data) {
  RecordPeak(++active);
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  {
    std::lock_guard lock(seen_mu);
    seen_sizes.push_back(data.size());
  }
  --active;
  return Chunk(data);
}

void ResetWatch() {
  active = 0;
  peak = 0;
  std::lock_guard lock(seen_mu);
  seen_sizes.clear();
}

// Stages above kCoopMax run their workers on threads, which the degree bounds.
std::size_t ThreadedLength(std::size_t extra) { return static_cast<std::size_t>(kCoopMax) + extra; }

TEST(CountChunks, DegreeOfParallelismBoundsConcurrentCounting) {
  const std::size_t n = ThreadedLength(1000);
  const auto bytes = RandomBytes(n, 7);
  const int saved = Parallelism();
  for (const int degree : {1, 2}) {
    SetParallelism(degree);
    ResetWatch();
    EXPECT_EQ(CountChunksWith(Bytes(bytes), static_cast<Count>(n), WatchedChunk, sys::StartTask),
              Chunk(Bytes(bytes)));
    EXPECT_LE(peak.load(), degree) << "degree " << degree;
    EXPECT_EQ(seen_sizes.size(), 10u);
  }
  SetParallelism(saved);
}

// Raising the degree admits every taker waiting for a permit, not only the next one:
// the takers hold theirs until all are in, so none is let in by another's return.
TEST(Parallelism, RaisingTheDegreeAdmitsEveryWaitingTaker) {
  constexpr int kTakers = 3;
  const int saved = Parallelism();
  SetParallelism(1);
  AcquirePermit();
  std::atomic<int> in{0};
  std::atomic<bool> done{false};
  std::vector<std::thread> takers;
  takers.reserve(kTakers);
  for (int i = 0; i < kTakers; ++i) {
    takers.emplace_back([&] {
      AcquirePermit();
      ++in;
      while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ReleasePermit();
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // until they wait
  EXPECT_EQ(in.load(), 0);
  SetParallelism(kTakers + 1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (in.load() < kTakers && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(in.load(), kTakers);
  done = true;
  for (auto& t : takers) t.join();
  ReleasePermit();
  SetParallelism(saved);
}

// Waits until all ten workers are counting at once, which only a stage that really
// runs them concurrently can bring about. Gives up after a generous deadline.
Count RendezvousChunk(Piece data) {
  ++active;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (active.load() < kChunks && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  RecordPeak(active.load());
  return Chunk(data);
}

TEST(CountChunks, TenWorkersCountConcurrentlyWhenTheDegreeAllows) {
  const std::size_t n = ThreadedLength(500);
  const auto bytes = RandomBytes(n, 3);
  const int saved = Parallelism();
  SetParallelism(kChunks);
  ResetWatch();
  EXPECT_EQ(CountChunksWith(Bytes(bytes), static_cast<Count>(n), RendezvousChunk, sys::StartTask),
            Chunk(Bytes(bytes)));
  EXPECT_EQ(peak.load(), kChunks);
  SetParallelism(saved);
}

std::atomic<int> starts{0};
bool RefuseAll(sys::TaskFn, void*) { return false; }
bool RefuseAfterTwo(sys::TaskFn fn, void* arg) { return ++starts <= 2 && sys::StartTask(fn, arg); }

// The stage counts each piece whose thread was refused, under a permit like any
// worker: at degree 1 its counts never overlap those of the threads that did start.
TEST(CountChunks, RefusedThreadsAreCountedByTheStage) {
  const std::size_t n = ThreadedLength(12345);
  const auto bytes = RandomBytes(n, 11);
  const Count want = Chunk(Bytes(bytes));
  const std::size_t c = n / kChunks;
  std::vector<std::size_t> expected(kChunks - 1, c);
  expected.push_back(n - 9 * c);
  const int saved = Parallelism();
  SetParallelism(1);
  for (const StartFn start : {RefuseAll, RefuseAfterTwo}) {
    starts = 0;
    ResetWatch();
    EXPECT_EQ(CountChunksWith(Bytes(bytes), static_cast<Count>(n), WatchedChunk, start), want);
    EXPECT_EQ(peak.load(), 1) << "counts at once at degree 1";
    std::lock_guard lock(seen_mu);
    std::vector<std::size_t> sizes = seen_sizes;
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, expected);
  }
  SetParallelism(saved);
}

// Where and on what each count call ran, in the order of the calls.
struct CountCall {
  std::thread::id thread;
  const std::uint8_t* start;
  std::size_t size;
};
std::vector<CountCall> calls;

Count RecordedChunk(Piece data) {
  {
    std::lock_guard lock(seen_mu);
    calls.push_back({std::this_thread::get_id(), data.data(), data.size()});
  }
  return Chunk(data);
}

TEST(CountChunks, SmallStagesCountInTurnsOnTheCallersThread) {
  const auto bytes = RandomBytes(static_cast<std::size_t>(kCoopMax) + 1, 13);
  const Piece p = Bytes(bytes);
  const auto me = std::this_thread::get_id();
  for (const Count l : {Count{25}, kCoopMax, kCoopMax + 1}) {
    calls.clear();
    const Piece file = p.first(static_cast<std::size_t>(l));
    EXPECT_EQ(CountChunksWith(p, l, RecordedChunk, sys::StartTask), Chunk(file)) << "l " << l;
    std::lock_guard lock(seen_mu);
    ASSERT_GE(calls.size(), static_cast<std::size_t>(kChunks)) << "l " << l;
    std::size_t on_caller = 0;
    std::size_t counted = 0;
    for (const CountCall& call : calls) {
      if (call.thread == me) ++on_caller;
      counted += call.size;
      EXPECT_LE(call.size, l <= kCoopMax ? kTurnBytes : file.size()) << "l " << l;
    }
    EXPECT_EQ(counted, file.size()) << "every byte once, l " << l;
    EXPECT_EQ(on_caller, l <= kCoopMax ? calls.size() : 0) << "l " << l;
    if (l > kCoopMax) continue;
    // Every worker has had its first turn, at the start of its own piece, before any
    // has a second: the ten counts advance side by side.
    const auto c = static_cast<std::size_t>(ChunkSize(l));
    for (std::size_t k = 0; k < std::size_t{kChunks}; ++k) {
      EXPECT_EQ(calls[k].start, file.data() + k * c) << "turn " << k << ", l " << l;
    }
    if (l < kCoopMax) continue;
    // The largest such stage has pieces of many turns, and they advance side by side
    // to the end: every worker has counted before any has finished.
    std::vector<std::size_t> first(kChunks, calls.size());
    std::vector<std::size_t> last(kChunks, 0);
    for (std::size_t i = 0; i < calls.size(); ++i) {
      const auto offset = static_cast<std::size_t>(calls[i].start - file.data());
      const std::size_t k = std::min(offset / c, std::size_t{kChunks} - 1);
      first[k] = std::min(first[k], i);
      last[k] = i;
    }
    EXPECT_LT(*std::max_element(first.begin(), first.end()),
              *std::min_element(last.begin(), last.end()))
        << "a worker finished counting before all ten had begun";
  }
}

// The thread of the stage under test; counts anywhere else are slowed down.
std::thread::id stage_thread;

Count SlowOffTheStagesThread(Piece data) {
  if (std::this_thread::get_id() != stage_thread) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return RecordedChunk(data);
}

// A stage in turns whose coroutines cannot take every worker runs the rest on
// threads. Its coroutines finish long before the slowed threads do, so the stage
// then waits for counts from threads alone, and must block for each of them.
TEST(CountChunks, StageOfCoroutinesAndThreadsWaitsForTheThreads) {
  const auto bytes = RandomBytes(1009, 19);
  const Piece p = Bytes(bytes);
  const auto c = static_cast<std::size_t>(ChunkSize(static_cast<Count>(p.size())));
  stage_thread = std::this_thread::get_id();
  for (const int coroutines : {0, 1, 5, 9}) {
    calls.clear();
    EXPECT_EQ(CountInTurnsForTest(p, SlowOffTheStagesThread, sys::StartTask, coroutines), Chunk(p))
        << coroutines << " coroutines";
    std::lock_guard lock(seen_mu);
    ASSERT_EQ(calls.size(), std::size_t{kChunks}) << coroutines << " coroutines";
    for (const CountCall& call : calls) {
      const auto k = static_cast<int>(static_cast<std::size_t>(call.start - p.data()) / c);
      EXPECT_EQ(call.thread == stage_thread, k < coroutines)
          << "piece " << k << ", " << coroutines << " coroutines";
    }
  }
}

// A worker whose coroutine frame does not fit its slot starts no coroutine and runs
// on a thread: with no room in any slot, a small stage counts every piece off the
// caller's thread, and its total stays exact.
TEST(CountChunks, FramesTooLargeForTheirSlotsRunOnThreads) {
  const auto bytes = RandomBytes(1009, 23);
  const Piece p = Bytes(bytes);
  const std::size_t saved = SetCoopFrameRoomForTest(0);
  {
    Chan ch;
    Coop coop;
    EXPECT_FALSE(StartCoop(coop, p, ch, Chunk));
    EXPECT_EQ(coop.started, 0);
  }
  stage_thread = std::this_thread::get_id();
  calls.clear();
  EXPECT_EQ(CountChunksWith(p, static_cast<Count>(p.size()), RecordedChunk, sys::StartTask),
            Chunk(p));
  SetCoopFrameRoomForTest(saved);
  std::lock_guard lock(seen_mu);
  ASSERT_EQ(calls.size(), std::size_t{kChunks});
  for (const CountCall& call : calls) EXPECT_NE(call.thread, stage_thread);
}

TEST(CountChunks, LengthBeyondTheBufferIsClamped) {
  const auto bytes = RandomBytes(64, 5);
  EXPECT_EQ(CountChunks(Bytes(bytes), 1000), Chunk(Bytes(bytes)));
  EXPECT_EQ(CountChunks(Bytes(bytes), -5), 0);
}

}  // namespace
}  // namespace count
