#include <array>

#if defined(CHUNKCOUNT_HAVE_AVX2) || defined(CHUNKCOUNT_HAVE_AVX512)
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
#include <sys/platform/x86.h>  // CPU_FEATURE_ACTIVE, from glibc 2.33
#define CHUNKCOUNT_LIBC_FEATURES 1
#else
#include <cpuid.h>
#endif
#endif

#include "count/kernel.h"

namespace count {
namespace {

bool Always() { return true; }

#if defined(CHUNKCOUNT_HAVE_AVX2) || defined(CHUNKCOUNT_HAVE_AVX512)
// What the CPU has and the operating system saves on a switch. In a virtual machine
// each cpuid is a round trip to the hypervisor, which shows in a run on a small file:
// glibc has asked already at start-up, and tells its answer without one (2.33 and
// later); elsewhere two leaves and XCR0 are read, not the dozen of the compiler's own
// check.
struct X86Features {
  bool avx2 = false;
  bool avx512 = false;  // AVX-512F and BW, with BMI2 and POPCNT, as the kernel is built
};

#if defined(CHUNKCOUNT_LIBC_FEATURES)
// "Active": the CPU has it and the system enables its state.
X86Features ReadX86Features() {
  return X86Features{CPU_FEATURE_ACTIVE(AVX2) != 0,
                     CPU_FEATURE_ACTIVE(AVX512F) && CPU_FEATURE_ACTIVE(AVX512BW) &&
                         CPU_FEATURE_ACTIVE(BMI2) && CPU_FEATURE_ACTIVE(POPCNT)};
}
#else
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
#endif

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
