#include "count/count.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "count/chan.h"
#include "count/parallelism.h"
#include "count/stage.h"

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

std::vector<std::uint8_t> RandomBytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) b = static_cast<std::uint8_t>(rng());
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

TEST(CountChunks, DegreeOfParallelismBoundsConcurrentCounting) {
  const auto bytes = RandomBytes(1000, 7);
  const int saved = Parallelism();
  for (const int degree : {1, 2}) {
    SetParallelism(degree);
    ResetWatch();
    EXPECT_EQ(CountChunksWith(Bytes(bytes), 1000, WatchedChunk, StartTask), Chunk(Bytes(bytes)));
    EXPECT_LE(peak.load(), degree) << "degree " << degree;
    EXPECT_EQ(seen_sizes.size(), 10u);
  }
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
  const auto bytes = RandomBytes(500, 3);
  const int saved = Parallelism();
  SetParallelism(kChunks);
  ResetWatch();
  EXPECT_EQ(CountChunksWith(Bytes(bytes), 500, RendezvousChunk, StartTask), Chunk(Bytes(bytes)));
  EXPECT_EQ(peak.load(), kChunks);
  SetParallelism(saved);
}

std::atomic<int> starts{0};
bool RefuseAll(TaskFn, void*) { return false; }
bool RefuseAfterTwo(TaskFn fn, void* arg) { return ++starts <= 2 && StartTask(fn, arg); }

TEST(CountChunks, RefusedThreadsAreCountedByTheStage) {
  const auto bytes = RandomBytes(12345, 11);
  const Count want = Chunk(Bytes(bytes));
  for (const StartFn start : {RefuseAll, RefuseAfterTwo}) {
    starts = 0;
    ResetWatch();
    EXPECT_EQ(CountChunksWith(Bytes(bytes), 12345, WatchedChunk, start), want);
    std::lock_guard lock(seen_mu);
    std::vector<std::size_t> sizes = seen_sizes;
    std::sort(sizes.begin(), sizes.end());
    const std::vector<std::size_t> expected = {1234, 1234, 1234, 1234, 1234,
                                               1234, 1234, 1234, 1234, 1239};
    EXPECT_EQ(sizes, expected);
  }
}

// How many processors each worker may run on, as the worker itself sees it.
std::vector<int> worker_cpus;

int AllowedCpus() {
  cpu_set_t set;
  return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : -1;
}

Count CpusChunk(Piece data) {
  const int n = AllowedCpus();
  {
    std::lock_guard lock(seen_mu);
    worker_cpus.push_back(n);
  }
  return Chunk(data);
}

TEST(CountChunks, SmallStagesKeepTheirWorkersOnTheCallersProcessor) {
  const int all = AllowedCpus();
  if (all < 2) GTEST_SKIP() << "needs at least two allowed processors";
  const auto bytes = RandomBytes(static_cast<std::size_t>(kNearbyMax) + 1, 13);
  const Piece p = Bytes(bytes);
  for (const Count l : {Count{25}, kNearbyMax, kNearbyMax + 1}) {
    worker_cpus.clear();
    EXPECT_EQ(CountChunksWith(p, l, CpusChunk, StartTask),
              Chunk(p.first(static_cast<std::size_t>(l))));
    EXPECT_EQ(AllowedCpus(), all) << "the caller's mask is restored, l " << l;
    const std::vector<int> want(kChunks, l <= kNearbyMax ? 1 : all);
    std::lock_guard lock(seen_mu);
    EXPECT_EQ(worker_cpus, want) << "l " << l;
  }
}

TEST(CountChunks, LengthBeyondTheBufferIsClamped) {
  const auto bytes = RandomBytes(64, 5);
  EXPECT_EQ(CountChunks(Bytes(bytes), 1000), Chunk(Bytes(bytes)));
  EXPECT_EQ(CountChunks(Bytes(bytes), -5), 0);
}

}  // namespace
}  // namespace count
