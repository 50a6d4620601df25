#include "count/kernel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace count {
namespace {

// Sizes on both sides of every vector width, unroll step and lane-flush length.
std::vector<std::size_t> Sizes() {
  std::vector<std::size_t> sizes;
  for (std::size_t n = 0; n <= 300; ++n) sizes.push_back(n);
  for (const std::size_t base :
       {511u, 1023u, 4095u, 255u * 32, 255u * 64, 255u * 128, 255u * 256, 255u * 512, 65536u}) {
    for (std::size_t d = 0; d <= 2; ++d) sizes.push_back(base - 1 + d);
  }
  return sizes;
}

// Random bytes drawn mostly from around the threshold and the sign boundary.
std::vector<std::uint8_t> Tricky(std::size_t n, std::uint32_t seed) {
  static constexpr std::uint8_t kEdges[] = {0, 1, 99, 100, 101, 102, 126, 127, 128, 129, 254, 255};
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) {
    const auto r = static_cast<std::uint32_t>(rng());
    b = (r & 1) != 0 ? kEdges[(r >> 1) % sizeof kEdges] : static_cast<std::uint8_t>(r >> 8);
  }
  return v;
}

TEST(Kernels, TheScalarReferenceIsListedFirst) {
  ASSERT_FALSE(Kernels().empty());
  EXPECT_EQ(std::string(Kernels()[0].name), "scalar");
  EXPECT_TRUE(BestKernel().supported());
}

// Kernels() runs from slowest to fastest, so the choice is the last one the CPU
// supports. A dispatch that settled for an earlier one would still count right, only
// slower, so no count shows it.
TEST(Kernels, TheChoiceIsTheFastestTheCpuSupports) {
  std::string fastest;
  for (const Kernel& k : Kernels()) {
    if (k.supported()) fastest = k.name;
  }
  EXPECT_EQ(BestKernel().name, fastest);
}

// NEON is part of every arm64 CPU: an arm64 build that fell back to the scalar
// kernel would be a build mistake, not a CPU's limit.
TEST(Kernels, Arm64CountsWithNeon) {
#if defined(__aarch64__)
  EXPECT_EQ(std::string(BestKernel().name), "neon");
#else
  GTEST_SKIP() << "not an arm64 build";
#endif
}

// One test per kernel built into this binary, named after it; a kernel the CPU
// cannot run is reported as skipped.
using EveryKernel = testing::TestWithParam<std::size_t>;  // an index into Kernels()

TEST_P(EveryKernel, AgreesWithTheScalarOne) {
  const Kernel& k = Kernels()[GetParam()];
  if (!k.supported()) GTEST_SKIP() << "kernel " << k.name << ": not supported by this CPU";
  const std::vector<std::size_t> sizes = Sizes();
  const std::size_t largest = *std::max_element(sizes.begin(), sizes.end()) + 64;
  for (const int fill : {0, 100, 101, 200, 255}) {
    const auto byte = static_cast<std::uint8_t>(fill);
    const std::vector<std::uint8_t> same(largest, byte);
    for (const std::size_t n : sizes) {
      ASSERT_EQ(k.fn(same.data(), n), fill > 100 ? static_cast<Count>(n) : 0)
          << k.name << " fill " << fill << " n " << n;
    }
  }
  const std::vector<std::uint8_t> buf = Tricky(largest, 1234);
  for (std::size_t offset = 0; offset < 64; ++offset) {
    for (const std::size_t n : sizes) {
      ASSERT_EQ(k.fn(buf.data() + offset, n), CountScalar(buf.data() + offset, n))
          << k.name << " offset " << offset << " n " << n;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, EveryKernel, testing::Range<std::size_t>(0, Kernels().size()),
                         [](const testing::TestParamInfo<std::size_t>& p) {
                           return std::string(Kernels()[p.param].name);
                         });

#if defined(__x86_64__) || defined(__i386__)
// The run-time check asks the C library (or cpuid where it keeps no record); the
// compiler's own check, used here only, must say the same of every kernel that needs
// one. glibc's hwcaps tunable turns features off in the first and not in the second.
TEST(Kernels, SupportAgreesWithTheCompilersCheck) {
  if (const char* t = std::getenv("GLIBC_TUNABLES"); t != nullptr && std::strstr(t, "hwcaps")) {
    GTEST_SKIP() << "GLIBC_TUNABLES sets glibc.cpu.hwcaps, which the compiler's check ignores";
  }
  __builtin_cpu_init();
  for (const Kernel& k : Kernels()) {
    const std::string name = k.name;
    bool want = true;
    if (name == "avx2") want = __builtin_cpu_supports("avx2");
    if (name == "avx512bw") {
      want = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
             __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
    }
    EXPECT_EQ(k.supported(), want) << name;
  }
}
#endif

}  // namespace
}  // namespace count
