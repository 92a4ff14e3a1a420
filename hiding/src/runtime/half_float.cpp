#include "runtime/half_float.h"

#include <cmath>
#include <cstring>

#include "simd/x86/kernels.h"
#include "vexaro/cpu_features.h"

namespace mirel::half {

std::uint16_t FromFloatPortable(float f) {
    std::uint32_t x;
    std::memcpy(&x, &f, 4);
    const auto sign = static_cast<std::uint16_t>((x >> 16) & kSign);
    const std::uint32_t magnitude = x & 0x7FFFFFFF;
    if (magnitude > 0x7F800000) return static_cast<std::uint16_t>(sign | 0x7E00);  // NaN
    if (magnitude >= 0x477FF000) return static_cast<std::uint16_t>(sign | kInfinity);  // rounds past 65504
    if (magnitude < 0x33000001) return sign;  // at most half the smallest subnormal: ties to 0
    const int exponent = static_cast<int>(magnitude >> 23) - 127;
    std::uint32_t mantissa = (magnitude & 0x7FFFFF) | 0x800000;
    // Bits to drop: 13 for normal halves, more below 2^-14 where the result is subnormal.
    const int drop = exponent >= -14 ? 13 : 13 + (-14 - exponent);
    const std::uint32_t kept = mantissa >> drop, rest = mantissa & ((1u << drop) - 1), halfway = 1u << (drop - 1);
    std::uint32_t rounded = kept + (rest > halfway || (rest == halfway && (kept & 1)));
    // Normal: the implicit bit becomes the exponent field's low bit, so a carry moves it on.
    if (exponent >= -14) rounded += static_cast<std::uint32_t>(exponent + 14) << 10;
    return static_cast<std::uint16_t>(sign | rounded);
}

namespace {

#if defined(__x86_64__)
bool HaveF16c() { return vexaro::cpu::Available().f16c; }
#endif

}  // namespace

void FromFloats(const float* in, std::uint16_t* out, std::size_t n) {
    std::size_t i = 0;
#if defined(__x86_64__)
    if (HaveF16c()) i = simd::x86::FromFloatsF16c(in, out, n);
#endif
    for (; i < n; ++i) out[i] = FromFloatPortable(in[i]);
}

float ToFloat(std::uint16_t h) {
    const std::uint32_t exponent = (h >> 10) & 31, mantissa = h & 1023;
    const float value = exponent == 0    ? std::ldexp(static_cast<float>(mantissa), -24)
                        : exponent == 31 ? (mantissa ? NAN : INFINITY)
                                         : std::ldexp(static_cast<float>(mantissa | 1024), static_cast<int>(exponent) - 25);
    return h & kSign ? -value : value;
}

void ToFloats(const std::uint16_t* in, float* out, std::size_t n) {
    std::size_t i = 0;
#if defined(__x86_64__)
    if (HaveF16c()) i = simd::x86::ToFloatsF16c(in, out, n);
#endif
    for (; i < n; ++i) out[i] = ToFloat(in[i]);
}

}  // namespace mirel::half
