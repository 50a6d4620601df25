#include <array>

#if defined(CHUNKCOUNT_HAVE_AVX2) || defined(CHUNKCOUNT_HAVE_AVX512)
#include <cpuid.h>
#endif

#include "count/kernel.h"

namespace count {
namespace {

bool Always() { return true; }

#if defined(CHUNKCOUNT_HAVE_AVX2) || defined(CHUNKCOUNT_HAVE_AVX512)
// What the CPU has and the operating system saves on a switch, from two cpuid leaves
// and XCR0. The compiler's own check queries a dozen leaves in a constructor of every
// program that uses it, and in a virtual machine each query is a round trip to the
// hypervisor, which shows in a run on a small file.
struct X86Features {
  bool avx2 = false;
  bool avx512 = false;  // AVX-512F and BW, with BMI2 and POPCNT, as the kernel is built
};

X86Features ReadX86Features() {
  X86Features f;
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return f;
  const bool popcnt = (c >> 23 & 1) != 0;
  // AVX state is usable only where the system enables it (OSXSAVE, then XCR0).
  if ((c >> 27 & 1) == 0 || (c >> 28 & 1) == 0) return f;
  unsigned xcr0 = 0, xcr0_high = 0;
  __asm__("xgetbv" : "=a"(xcr0), "=d"(xcr0_high) : "c"(0));
  const bool ymm = (xcr0 & 0x06) == 0x06;  // SSE and AVX state
  const bool zmm = (xcr0 & 0xe6) == 0xe6;  // and the mask, upper ZMM and ZMM16-31 state
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return f;
  f.avx2 = ymm && (b >> 5 & 1) != 0;
  f.avx512 = zmm && popcnt && (b >> 8 & 1) != 0 && (b >> 16 & 1) != 0 && (b >> 30 & 1) != 0;
  return f;
}

const X86Features& Features() {
  static const X86Features f = ReadX86Features();
  return f;
}
#endif

#if defined(CHUNKCOUNT_HAVE_AVX2)
bool HasAvx2() { return Features().avx2; }
#endif
#if defined(CHUNKCOUNT_HAVE_AVX512)
bool HasAvx512() { return Features().avx512; }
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
