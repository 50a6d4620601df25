// Built for baseline x86-64, which always has SSE2.
#include <emmintrin.h>

#include "count/kernel.h"

namespace count {
namespace {

// SSE2 compares bytes as signed; flipping the top bit maps unsigned order onto it.
inline __m128i Above(__m128i x) {
  const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
  const __m128i limit = _mm_set1_epi8(static_cast<char>(kThreshold ^ 0x80));
  return _mm_cmpgt_epi8(_mm_xor_si128(x, flip), limit);  // 0xff where counted
}

inline __m128i Load(const std::uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

}  // namespace

Count CountSse2(const std::uint8_t* p, std::size_t n) {
  constexpr std::size_t kStep = std::size_t{4} * 16;
  const __m128i zero = _mm_setzero_si128();
  __m128i sums = zero;  // two 64-bit totals
  std::size_t i = 0;
  while (n - i >= kStep) {
    // An 8-bit lane counter overflows after 255 additions: flush it before then.
    std::size_t steps = (n - i) / kStep;
    if (steps > 255) steps = 255;
    __m128i a0 = zero, a1 = zero, a2 = zero, a3 = zero;
    for (; steps > 0; --steps, i += kStep) {
      a0 = _mm_sub_epi8(a0, Above(Load(p + i)));
      a1 = _mm_sub_epi8(a1, Above(Load(p + i + 16)));
      a2 = _mm_sub_epi8(a2, Above(Load(p + i + 32)));
      a3 = _mm_sub_epi8(a3, Above(Load(p + i + 48)));
    }
    sums = _mm_add_epi64(sums, _mm_add_epi64(_mm_sad_epu8(a0, zero), _mm_sad_epu8(a1, zero)));
    sums = _mm_add_epi64(sums, _mm_add_epi64(_mm_sad_epu8(a2, zero), _mm_sad_epu8(a3, zero)));
  }
  const auto total = static_cast<Count>(_mm_cvtsi128_si64(sums)) +
                     static_cast<Count>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
  return total + CountScalar(p + i, n - i);
}

}  // namespace count
