// Throughput of every counting kernel this CPU supports, in cache and out of it, and
// of the whole ten-worker stage. Rates are decimal: G/s here is 10^9 bytes a second.
#include <benchmark/benchmark.h>

#include <random>
#include <thread>
#include <vector>

#include "chunkcount/chan.h"
#include "chunkcount/count.h"
#include "chunkcount/parallelism.h"
#include "count/kernel.h"

namespace {

const std::vector<std::uint8_t>& Data() {
  static const std::vector<std::uint8_t> data = [] {
    std::vector<std::uint8_t> v(std::size_t{256} << 20);
    std::mt19937_64 rng(1);
    for (auto& b : v) b = static_cast<std::uint8_t>(rng());
    return v;
  }();
  return data;
}

// Google Benchmark's own byte rate is binary (2^30 for G); report the decimal one.
void SetBytes(benchmark::State& state) {
  state.counters["bytes_per_second"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(state.range(0)),
      benchmark::Counter::kIsRate, benchmark::Counter::OneK::kIs1000);
}

void KernelBench(benchmark::State& state, count::KernelFn fn) {
  const auto& data = Data();
  const auto n = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(fn(data.data(), n));
  SetBytes(state);
}

// CountChunks as the tool calls it, timed on the wall clock: up to 32 MiB ten workers
// taking turns on this thread, above that ten detached threads, and their counts
// received over the channel.
void CountChunksBench(benchmark::State& state) {
  const auto& data = Data();
  const count::Piece p(data.data(), static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(count::CountChunks(p, state.range(0)));
  SetBytes(state);
}

// The channel alone: `range(0)` values handed from one sender thread to this thread,
// each send returning only once its value is taken; the time is per value.
void ChanBench(benchmark::State& state) {
  const auto n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    count::Chan ch;
    std::thread sender([&] {
      for (int i = 0; i < n; ++i) count::Send(ch, i);
    });
    count::Count sum = 0;
    for (int i = 0; i < n; ++i) sum += count::Recv(ch);
    sender.join();
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

const int registered = [] {
  count::SetParallelism(static_cast<int>(std::thread::hardware_concurrency()));
  for (const count::Kernel& k : count::Kernels()) {
    if (!k.supported()) continue;
    benchmark::RegisterBenchmark((std::string("Kernel/") + k.name).c_str(), KernelBench, k.fn)
        ->Arg(16 << 10)
        ->Arg(256 << 20);
  }
  benchmark::RegisterBenchmark("CountChunks", CountChunksBench)
      ->Arg(16 << 10)
      ->Arg(32 << 20)
      ->Arg((32 << 20) + 1)
      ->Arg(256 << 20)
      ->UseRealTime();
  benchmark::RegisterBenchmark("Chan/SendRecv", ChanBench)->Arg(10)->Arg(10000)->UseRealTime();
  return 0;
}();

}  // namespace

BENCHMARK_MAIN();
