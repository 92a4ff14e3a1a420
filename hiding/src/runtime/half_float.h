// IEEE half floats for per-sample costs of big pictures: half the memory of floats, and 11
// significant bits, far finer than the trellis's units.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mirel::half {

inline constexpr std::uint16_t kInfinity = 0x7C00;
inline constexpr std::uint16_t kSign = 0x8000;

bool Finite(std::uint16_t h);
// Rounds to nearest, ties to even; past the largest half is infinity.
std::uint16_t FromFloatPortable(float f);
// n floats to halves, with the processor's conversion where it has one (the same results).
void FromFloats(const float* in, std::uint16_t* out, std::size_t n);
// Exact: every half is a float.
float ToFloat(std::uint16_t h);
// n halves to floats, with the processor's conversion where it has one.
void ToFloats(const std::uint16_t* in, float* out, std::size_t n);

inline bool Finite(std::uint16_t h) { return (h & kInfinity) != kInfinity; }

}  // namespace mirel::half
