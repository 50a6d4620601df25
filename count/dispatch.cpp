#include <array>

#include "count/kernel.h"

namespace count {
namespace {

bool Always() { return true; }

#if defined(CHUNKCOUNT_HAVE_AVX2)
bool HasAvx2() { return __builtin_cpu_supports("avx2"); }
#endif
#if defined(CHUNKCOUNT_HAVE_AVX512)
bool HasAvx512() {
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
}
#endif

constexpr std::array kKernels = {
    Kernel{"scalar", CountScalar, Always},
#if defined(CHUNKCOUNT_HAVE_SSE2)
    Kernel{"sse2", CountSse2, Always},
#endif
#if defined(CHUNKCOUNT_HAVE_AVX2)
    Kernel{"avx2", CountAvx2, HasAvx2},
#endif
#if defined(CHUNKCOUNT_HAVE_AVX512)
    Kernel{"avx512bw", CountAvx512, HasAvx512},
#endif
#if defined(CHUNKCOUNT_HAVE_NEON)
    Kernel{"neon", CountNeon, Always},
#endif
};

const Kernel& Choose() {
  // Only the x86 kernels need a run-time check, and most targets lack the builtin.
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
#endif
  const Kernel* best = &kKernels[0];
  for (const Kernel& k : kKernels) {
    if (k.supported()) best = &k;
  }
  return *best;
}

}  // namespace

std::span<const Kernel> Kernels() { return kKernels; }

const Kernel& BestKernel() {
  static const Kernel& best = Choose();
  return best;
}

}  // namespace count
