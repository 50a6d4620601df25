// Compiled with -mavx512f -mavx512bw -mbmi2 -mpopcnt (BMI2 for the tail's mask);
// called only when the CPU reports all four.
#include <immintrin.h>

#include "count/kernel.h"

namespace count {
namespace {

inline std::uint64_t AboveMask(const std::uint8_t* p, __m512i limit) {
  return _mm512_cmpgt_epu8_mask(_mm512_loadu_si512(p), limit);
}

}  // namespace

Count CountAvx512(const std::uint8_t* p, std::size_t n) {
  const __m512i limit = _mm512_set1_epi8(static_cast<char>(kThreshold));
  // Four independent counters keep several popcounts in flight.
  std::uint64_t c0 = 0, c1 = 0, c2 = 0, c3 = 0;
  std::size_t i = 0;
  for (; n - i >= 256; i += 256) {
    c0 += static_cast<std::uint64_t>(_mm_popcnt_u64(AboveMask(p + i, limit)));
    c1 += static_cast<std::uint64_t>(_mm_popcnt_u64(AboveMask(p + i + 64, limit)));
    c2 += static_cast<std::uint64_t>(_mm_popcnt_u64(AboveMask(p + i + 128, limit)));
    c3 += static_cast<std::uint64_t>(_mm_popcnt_u64(AboveMask(p + i + 192, limit)));
  }
  for (; n - i >= 64; i += 64) {
    c0 += static_cast<std::uint64_t>(_mm_popcnt_u64(AboveMask(p + i, limit)));
  }
  if (i < n) {
    // A masked load touches only the bytes it is asked for, so it cannot fault past
    // the end of the buffer.
    const __mmask64 tail = _bzhi_u64(~std::uint64_t{0}, static_cast<unsigned>(n - i));
    const __m512i x = _mm512_maskz_loadu_epi8(tail, p + i);
    c1 += static_cast<std::uint64_t>(_mm_popcnt_u64(_mm512_mask_cmpgt_epu8_mask(tail, x, limit)));
  }
  return static_cast<Count>(c0 + c1 + c2 + c3);
}

}  // namespace count
