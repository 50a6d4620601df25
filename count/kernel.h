// Internal to the counting library: not installed, and not part of its interface.
// The counting kernels: one scalar reference and the vector kernels this build
// has, with the choice of the fastest one the CPU supports. Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "chunkcount/count.h"

namespace count {

// Counts the bytes of p[0, n) greater than kThreshold.
using KernelFn = Count (*)(const std::uint8_t* p, std::size_t n);

struct Kernel {
  const char* name;
  KernelFn fn;
  bool (*supported)();  // whether this CPU can run `fn`
};

// Every kernel built into this binary, the scalar reference first, slowest to
// fastest. Some may not be supported by the CPU at hand.
std::span<const Kernel> Kernels();

// The fastest supported kernel, chosen on first use and cached.
const Kernel& BestKernel();

// The reference kernel: a plain loop, always built and always supported.
Count CountScalar(const std::uint8_t* p, std::size_t n);

// Vector kernels, built on x86-64 only, each in a file of its own compiled for its
// instruction set. Kernels() lists those this binary holds.
Count CountSse2(const std::uint8_t* p, std::size_t n);
Count CountAvx2(const std::uint8_t* p, std::size_t n);
Count CountAvx512(const std::uint8_t* p, std::size_t n);

// The NEON kernel, built on arm64 only, where NEON is part of the base architecture.
Count CountNeon(const std::uint8_t* p, std::size_t n);

}  // namespace count
