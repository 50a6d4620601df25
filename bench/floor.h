// What every floor program shares: the least a run of the tool must do besides its
// read. A floor program maps a buffer for the file, reads it in its own way, counts
// it once on the main thread and again in ten tenths on ten threads, and prints the
// tool's report, so that its time is a floor for the tool's. Benchmark use only: it
// exits with status 1 on any failure instead of reporting it.
#pragma once

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__x86_64__) && defined(__GLIBC__) && \
    (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
#include <sys/platform/x86.h>  // CPU_FEATURE_ACTIVE, from glibc 2.33
#define FLOOR_LIBC_FEATURES 1
#endif

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "chunkcount/count.h"

namespace floor_run {

// The tool's own count of pieces.
inline constexpr int kChunks = count::kChunks;

constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Files up to this size are counted in ten tenths on the main thread (see
// CountAndReport).
constexpr std::size_t kTurnsMax = std::size_t{32} << 20;

// Worker threads count and return; they need little stack.
constexpr std::size_t kStackBytes = std::size_t{64} << 10;

[[noreturn]] inline void Fail(const char* what) {
  std::perror(what);
  std::exit(1);
}

// The bytes of p[0, n) greater than 100. The inner loop counts into 64 byte lanes,
// emptied before they can wrap (255 steps), which the compiler turns into vectors.
[[gnu::always_inline]] inline std::int64_t CountLanes(const std::uint8_t* p, std::size_t n) {
  std::int64_t total = 0;
  std::size_t i = 0;
  while (n - i >= 64) {
    std::uint8_t lanes[64] = {};
    const std::size_t steps = std::min<std::size_t>((n - i) / 64, 255);
    for (std::size_t s = 0; s < steps; ++s, i += 64) {
      for (std::size_t k = 0; k < 64; ++k) {
        lanes[k] = static_cast<std::uint8_t>(lanes[k] + (p[i + k] > 100));
      }
    }
    for (const std::uint8_t c : lanes) total += c;
  }
  for (; i < n; ++i) total += p[i] > 100;
  return total;
}

#if defined(__x86_64__)
// The same loop in 64-byte vectors, where the CPU has them, as the tool's kernels use.
[[gnu::target("avx512f,avx512bw,avx512vl")]] inline std::int64_t CountWide(const std::uint8_t* p,
                                                                           std::size_t n) {
  return CountLanes(p, n);
}
#endif

inline std::int64_t Count(const std::uint8_t* p, std::size_t n) {
#if defined(__x86_64__)
  // As the tool asks: glibc's answer from start-up, which costs no cpuid.
  static const bool wide = [] {
#if defined(FLOOR_LIBC_FEATURES)
    return CPU_FEATURE_ACTIVE(AVX512F) && CPU_FEATURE_ACTIVE(AVX512BW) &&
           CPU_FEATURE_ACTIVE(AVX512VL);
#else
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vl");
#endif
  }();
  if (wide) return CountWide(p, n);
#endif
  return CountLanes(p, n);
}

// Runs fn(arg[k]) for k in [1, n) on threads of their own and fn(arg[0]) here, and
// returns once all are done.
template <typename Arg>
void OnThreads(void* (*fn)(void*), Arg* arg, int n) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kStackBytes);
  pthread_t thread[16];
  for (int k = 1; k < n; ++k) {
    if (pthread_create(&thread[k], &attr, fn, &arg[k]) != 0) Fail("pthread_create");
  }
  fn(&arg[0]);
  for (int k = 1; k < n; ++k) pthread_join(thread[k], nullptr);
  pthread_attr_destroy(&attr);
}

// The processors this process may run on, which `taskset` bounds.
inline int Processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(CPU_COUNT(&set), 1);
}

// Fresh memory for `n` bytes and one more, aligned to and advised for huge pages.
inline std::uint8_t* MapBuffer(std::size_t n) {
  const std::size_t cap = (n + 1 + kHugePage - 1) / kHugePage * kHugePage;
  void* raw =
      mmap(nullptr, cap + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) Fail("mmap");
  auto* const base = static_cast<std::uint8_t*>(raw);
  const std::size_t misaligned = reinterpret_cast<std::uintptr_t>(raw) % kHugePage;
  std::uint8_t* const p = misaligned == 0 ? base : base + (kHugePage - misaligned);
  madvise(p, cap, MADV_HUGEPAGE);
  return p;
}

// Reads [start, start + n) of `fd` into buf + start with positioned reads.
inline void ReadRange(int fd, std::uint8_t* buf, std::size_t start, std::size_t n) {
  constexpr std::size_t kMaxRequest = std::size_t{1} << 30;  // under Linux's cap per call
  for (std::size_t got = 0; got < n;) {
    const ssize_t r = pread(fd, buf + start + got, std::min(n - got, kMaxRequest),
                            static_cast<off_t>(start + got));
    if (r <= 0) Fail("pread");
    got += static_cast<std::size_t>(r);
  }
}

// One part of a file read at once: [start, start + n) of `fd` into buf + start.
struct Part {
  int fd;
  std::uint8_t* buf;
  std::size_t start;
  std::size_t n;
};

inline void* ReadPart(void* arg) {
  const auto& p = *static_cast<const Part*>(arg);
  ReadRange(p.fd, p.buf, p.start, p.n);
  return nullptr;
}

// Cuts `size` bytes into parts of at least `part_min`, at most one per processor and
// at most eight, the last taking the rest. Returns how many there are.
inline int CutParts(int fd, std::uint8_t* buf, std::size_t size, std::size_t part_min,
                    Part (&part)[8]) {
  const int parts = static_cast<int>(std::clamp<std::size_t>(
      size / part_min, 1, static_cast<std::size_t>(std::min(Processors(), 8))));
  const std::size_t each = size / static_cast<std::size_t>(parts);
  for (int k = 0; k < parts; ++k) {
    const std::size_t start = each * static_cast<std::size_t>(k);
    part[k] = Part{fd, buf, start, k + 1 < parts ? each : size - start};
  }
  return parts;
}

// Fails unless the file ends at `n`, as a read to end of file must find.
inline void CheckEnd(int fd, std::uint8_t* buf, std::size_t n) {
  if (pread(fd, buf + n, 1, static_cast<off_t>(n)) != 0) Fail("file changed size");
}

struct Tenth {
  const std::uint8_t* p;
  std::size_t n;
  std::int64_t count;
};

inline void* CountTenth(void* arg) {
  auto& t = *static_cast<Tenth*>(arg);
  t.count = Count(t.p, t.n);
  return nullptr;
}

// Counts the buffer on this thread, then in ten tenths on ten threads (the last takes
// the remainder), and prints the report's last four lines.
inline void CountAndReport(const std::uint8_t* buf, std::size_t n) {
  std::printf("The file is %zu bytes\n", n);
  std::printf("bytes > 100: %lld\n", static_cast<long long>(Count(buf, n)));
  const std::size_t c = n / kChunks;
  std::printf("Chunk size: %zu\n", c);
  Tenth tenth[kChunks];
  for (int k = 0; k < kChunks; ++k) {
    const std::size_t start = c * static_cast<std::size_t>(k);
    tenth[k] = Tenth{buf + start, k < kChunks - 1 ? c : n - start, 0};
  }
  // Up to 32 MiB the tool runs its ten workers in turns on the main thread, since
  // starting threads costs more than counting; the ten counts in a row are the floor
  // of that. Larger files get ten threads beside the main thread, which only waits.
  std::int64_t tot = 0;
  if (n <= kTurnsMax) {
    for (Tenth& t : tenth) tot += Count(t.p, t.n);
  } else {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kStackBytes);
    pthread_t thread[kChunks];
    for (int k = 0; k < kChunks; ++k) {
      if (pthread_create(&thread[k], &attr, CountTenth, &tenth[k]) != 0) Fail("pthread_create");
    }
    for (int k = 0; k < kChunks; ++k) {
      pthread_join(thread[k], nullptr);
      tot += tenth[k].count;
    }
    pthread_attr_destroy(&attr);
  }
  std::printf("%lld\n", static_cast<long long>(tot));
}

// Opens the file named by `-fname PATH`, prints the announcement, and returns the
// descriptor and its size.
inline int Open(int argc, char** argv, std::size_t& size) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s -fname PATH\n", argv[0]);
    std::exit(2);
  }
  std::printf("Attempting to read %s\n", argv[2]);
  const int fd = open(argv[2], O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) Fail(argv[2]);
  size = static_cast<std::size_t>(st.st_size);
  return fd;
}

}  // namespace floor_run
