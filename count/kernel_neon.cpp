// Built for arm64, where NEON is part of the base architecture.
#include <arm_neon.h>

#include "count/kernel.h"

namespace count {

Count CountNeon(const std::uint8_t* p, std::size_t n) {
  constexpr std::size_t kStep = std::size_t{4} * 16;
  const uint8x16_t limit = vdupq_n_u8(kThreshold);
  const uint8x16_t zero = vdupq_n_u8(0);
  uint64x2_t sums = vdupq_n_u64(0);
  std::size_t i = 0;
  while (n - i >= kStep) {
    // An 8-bit lane counter overflows after 255 additions: flush it before then.
    std::size_t steps = (n - i) / kStep;
    if (steps > 255) steps = 255;
    uint8x16_t a0 = zero, a1 = zero, a2 = zero, a3 = zero;
    for (; steps > 0; --steps, i += kStep) {
      // NEON compares unsigned bytes directly; a true lane is 0xff, so subtracting
      // it adds one.
      a0 = vsubq_u8(a0, vcgtq_u8(vld1q_u8(p + i), limit));
      a1 = vsubq_u8(a1, vcgtq_u8(vld1q_u8(p + i + 16), limit));
      a2 = vsubq_u8(a2, vcgtq_u8(vld1q_u8(p + i + 32), limit));
      a3 = vsubq_u8(a3, vcgtq_u8(vld1q_u8(p + i + 48), limit));
    }
    // Pairwise widening adds: four 8-bit lanes of at most 255 fit a 16-bit lane
    // twice over, and the 32-bit sums widen into the two 64-bit totals.
    uint16x8_t wide = vpaddlq_u8(a0);
    wide = vpadalq_u8(wide, a1);
    wide = vpadalq_u8(wide, a2);
    wide = vpadalq_u8(wide, a3);
    sums = vpadalq_u32(sums, vpaddlq_u16(wide));
  }
  return static_cast<Count>(vaddvq_u64(sums)) + CountScalar(p + i, n - i);
}

}  // namespace count
