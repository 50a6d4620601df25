// Compiled with -mavx2; called only when the CPU reports AVX2.
#include <immintrin.h>

#include "count/kernel.h"

namespace count {
namespace {

// AVX2 has no unsigned byte compare: x > 100 exactly when max(x, 101) == x.
inline __m256i Above(__m256i x) {
  const __m256i low = _mm256_set1_epi8(static_cast<char>(kThreshold + 1));
  return _mm256_cmpeq_epi8(_mm256_max_epu8(x, low), x);  // 0xff where counted
}

inline __m256i Load(const std::uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

}  // namespace

Count CountAvx2(const std::uint8_t* p, std::size_t n) {
  constexpr std::size_t kStep = std::size_t{4} * 32;
  const __m256i zero = _mm256_setzero_si256();
  __m256i sums = zero;  // four 64-bit totals
  std::size_t i = 0;
  while (n - i >= kStep) {
    // An 8-bit lane counter overflows after 255 additions: flush it before then.
    std::size_t steps = (n - i) / kStep;
    if (steps > 255) steps = 255;
    __m256i a0 = zero, a1 = zero, a2 = zero, a3 = zero;
    for (; steps > 0; --steps, i += kStep) {
      a0 = _mm256_sub_epi8(a0, Above(Load(p + i)));
      a1 = _mm256_sub_epi8(a1, Above(Load(p + i + 32)));
      a2 = _mm256_sub_epi8(a2, Above(Load(p + i + 64)));
      a3 = _mm256_sub_epi8(a3, Above(Load(p + i + 96)));
    }
    sums = _mm256_add_epi64(sums,
                            _mm256_add_epi64(_mm256_sad_epu8(a0, zero), _mm256_sad_epu8(a1, zero)));
    sums = _mm256_add_epi64(sums,
                            _mm256_add_epi64(_mm256_sad_epu8(a2, zero), _mm256_sad_epu8(a3, zero)));
  }
  const __m128i half =
      _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
  const auto total =
      static_cast<Count>(_mm_cvtsi128_si64(half)) + static_cast<Count>(_mm_extract_epi64(half, 1));
  return total + CountScalar(p + i, n - i);
}

}  // namespace count
