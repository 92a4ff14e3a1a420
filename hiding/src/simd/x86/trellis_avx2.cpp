// The trellis's AVX2 kernels: the costs' conversion to units, and one step and one keep of the
// stepwise forward pass, sixteen states a vector. The portable twins are in coding/stc.cpp.
#include "simd/x86/kernels.h"

#if defined(__x86_64__)
#include <immintrin.h>

#include <cstring>

#include "hiding/stc.h"

namespace mirel::simd::x86 {

using trellis::kCap;
using trellis::kWetMetric;
using trellis::Metric;

// ToUnitsPortable eight at a time (min_ps(u, cap) is u < cap ? u : cap, NaN included).
__attribute__((target("avx2"))) std::size_t ToUnitsAvx2(const float* costs, std::size_t n, float scale, Metric* units,
                                                        bool& bad) {
    const __m256 times = _mm256_set1_ps(scale), cap = _mm256_set1_ps(kCap), half = _mm256_set1_ps(0.5f);
    const __m256 zero = _mm256_setzero_ps(), wet = _mm256_set1_ps(stc::kWet);
    const __m256i wetUnits = _mm256_set1_epi32(kWetMetric);
    __m256 negative = zero;
    std::size_t j = 0;
    for (; j + 8 <= n; j += 8) {
        const __m256 c = _mm256_loadu_ps(costs + j);
        negative = _mm256_or_ps(negative, _mm256_cmp_ps(c, zero, _CMP_NGE_UQ));
        __m256i rounded = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_min_ps(_mm256_mul_ps(c, times), cap), half));
        rounded = _mm256_or_si256(rounded, _mm256_and_si256(_mm256_castps_si256(_mm256_cmp_ps(c, wet, _CMP_EQ_OQ)), wetUnits));
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(rounded, rounded), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(units + j), _mm256_castsi256_si128(packed));
    }
    bad = _mm256_movemask_ps(negative) != 0;
    return j;
}

// StepScalar sixteen states at a time. The partner of lane l in vector v is lane l ^ c
// (c = col & 15) of vector v ^ (col >> 4): the dword l >> 1 ^ c >> 1, then its other half when
// c is odd.
__attribute__((target("avx2"))) void StepAvx2(const Metric* old, Metric* next, std::uint8_t* path, std::size_t states,
                                              std::uint32_t col, Metric d0, Metric d1) {
    const __m256i dwords = _mm256_xor_si256(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7),
                                            _mm256_set1_epi32(static_cast<int>((col >> 1) & 7)));
    const __m256i halves = col & 1 ? _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13, 2, 3, 0, 1,
                                                      6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13)
                                   : _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3,
                                                      4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const std::size_t hop = col >> 4;
    const __m256i add0 = _mm256_set1_epi16(static_cast<short>(d0)), add1 = _mm256_set1_epi16(static_cast<short>(d1));
    for (std::size_t v = 0; v < states / 16; ++v) {
        const __m256i c0 = _mm256_adds_epu16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(old + 16 * v)), add0);
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(old + 16 * (v ^ hop)));
        const __m256i c1 = _mm256_adds_epu16(_mm256_shuffle_epi8(_mm256_permutevar8x32_epi32(x, dwords), halves), add1);
        const __m256i least = _mm256_min_epu16(c0, c1);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(next + 16 * v), least);
        // c1 < c0: c1 is the least and differs from c0. Packing puts lanes 0-7 in bytes 0-7 and
        // lanes 8-15 in bytes 16-23.
        const __m256i second = _mm256_andnot_si256(_mm256_cmpeq_epi16(c0, c1), _mm256_cmpeq_epi16(least, c1));
        const auto mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_packs_epi16(second, second)));
        const auto bits = static_cast<std::uint16_t>((mask & 0xFF) | ((mask >> 8) & 0xFF00));
        std::memcpy(path + 2 * v, &bits, 2);
    }
}

__attribute__((target("avx2"))) bool KeepAvx2(const Metric* old, Metric* next, std::size_t states, unsigned bit) {
    const std::size_t vectors = states / 16;
    const __m256i wet = _mm256_set1_epi16(static_cast<short>(kWetMetric));
    const __m256i low = _mm256_set1_epi32(0xFFFF);
    __m256i kept[stc::kMaxConstraintHeight >= 4 ? (std::size_t{1} << stc::kMaxConstraintHeight) / 32 : 1];
    __m256i least = wet;
    // Lane t of kept vector u is state 32u + 2t + bit: the chosen half of each dword, packed.
    for (std::size_t u = 0; u < (vectors + 1) / 2; ++u) {
        __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(old + 32 * u));
        __m256i b = vectors > 1 ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(old + 32 * u + 16)) : wet;
        a = bit ? _mm256_srli_epi32(a, 16) : _mm256_and_si256(a, low);
        b = bit ? _mm256_srli_epi32(b, 16) : _mm256_and_si256(b, low);
        kept[u] = _mm256_permute4x64_epi64(_mm256_packus_epi32(a, b), 0xD8);
        least = _mm256_min_epu16(least, kept[u]);
    }
    const __m128i half = _mm_min_epu16(_mm256_castsi256_si128(least), _mm256_extracti128_si256(least, 1));
    const auto best = static_cast<Metric>(_mm_cvtsi128_si32(_mm_minpos_epu16(half)));
    if (best == kWetMetric) return false;
    const __m256i sub = _mm256_set1_epi16(static_cast<short>(best));
    std::size_t v = 0;
    for (std::size_t u = 0; u < (vectors + 1) / 2; ++u, ++v)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(next + 16 * v),
                            _mm256_or_si256(_mm256_subs_epu16(kept[u], sub), _mm256_cmpeq_epi16(kept[u], wet)));
    for (; v < vectors; ++v) _mm256_storeu_si256(reinterpret_cast<__m256i*>(next + 16 * v), wet);
    return true;
}

}  // namespace mirel::simd::x86
#endif
