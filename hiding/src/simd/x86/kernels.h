// The x86 vector kernels of hiding/. Each function carries the instructions it needs as a target
// attribute, never the whole file, so nothing else built here (inline code from headers above
// all) can reach a processor that lacks them; its caller runs it only where the processor probe
// (vexaro::cpu::Available(), which MIREL_SIMD=portable empties) says it may. Each has a portable
// twin beside its algorithm that gives the same results bit for bit, and a kernel that stops
// short of the end leaves the rest to that twin.
#pragma once

#if defined(__x86_64__)

#include <cstddef>
#include <cstdint>
#include <span>

#include "simd/trellis.h"

namespace mirel::simd::x86 {

// The trellis (coding/stc.cpp).
// AVX2: costs to units, eight at a time, the first n - n % 8 of them (returns how many); `bad`
// says whether one of them was negative or NaN.
std::size_t ToUnitsAvx2(const float* costs, std::size_t n, float scale, trellis::Metric* units, bool& bad);
// AVX2: one element's step and one block's keep of the stepwise pass, 16 states and up.
void StepAvx2(const trellis::Metric* old, trellis::Metric* next, std::uint8_t* path, std::size_t states,
              std::uint32_t col, trellis::Metric d0, trellis::Metric d1);
bool KeepAvx2(const trellis::Metric* old, trellis::Metric* next, std::size_t states, unsigned bit);
// AVX-512F and BW: the whole forward pass at the heights ForwardAvx512Has.
inline bool ForwardAvx512Has(int h) { return h >= 5 && h <= 9; }
bool ForwardAvx512(int h, const trellis::Shape& shape, std::span<const std::uint8_t> coverBits,
                   const trellis::Metric* units, std::span<const std::uint8_t> messageBits,
                   const std::uint32_t* columns, std::uint8_t* path);

// HILL (costs/hill_cost.cpp), AVX: out[x] = in[x] + in[x + 1] + ... + in[x + 14], added in that
// order, for the first n - n % 4 of x (returns how many); `in` holds n + 14 floats.
std::size_t WindowSums15Avx(const float* in, std::size_t n, float* out);

// Half floats (runtime/half_float.cpp), F16C: the first n - n % 8 of n, rounded to nearest even
// (returns how many).
std::size_t FromFloatsF16c(const float* in, std::uint16_t* out, std::size_t n);
std::size_t ToFloatsF16c(const std::uint16_t* in, float* out, std::size_t n);

}  // namespace mirel::simd::x86

#endif
