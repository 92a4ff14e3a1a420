// The trellis's AVX-512 kernel: the whole forward pass at the heights it has code for
// (ForwardAvx512Has), the states in registers. Its portable twin is the stepwise pass in
// coding/stc.cpp.
#include "simd/x86/kernels.h"

#if defined(__x86_64__)
#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace mirel::simd::x86 {

using trellis::BlockBounds;
using trellis::kWetMetric;
using trellis::Metric;
using trellis::Shape;
using trellis::Split;

// GCC's AVX-512 headers fill "undefined" vectors from themselves, which it then warns about.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace {

// One vector of states: the sums, the path bits, the new metrics.
__attribute__((target("avx512f,avx512bw"), always_inline)) inline void Step512(__m512i& state, __m512i partner,
                                                                               __m512i add0, __m512i add1,
                                                                               std::uint8_t* path) {
    const __m512i c0 = _mm512_adds_epu16(state, add0), c1 = _mm512_adds_epu16(partner, add1);
    const auto bits = static_cast<std::uint32_t>(_mm512_cmplt_epu16_mask(c1, c0));
    std::memcpy(path, &bits, 4);
    state = _mm512_min_epu16(c0, c1);
}

// The forward pass for a fixed height (32 <= 2^H states), thirty-two states a vector with the
// loop over vectors unrolled and no call per element. The same saturating sums and comparisons
// as StepScalar and KeepScalar, so the path bits are the same bit for bit.
template <int H>
__attribute__((target("avx512f,avx512bw"))) bool ForwardFixed(const Shape& shape,
                                                               std::span<const std::uint8_t> coverBits,
                                                               const Metric* units,
                                                               std::span<const std::uint8_t> messageBits,
                                                               const std::uint32_t* columns, std::uint8_t* path) {
    constexpr std::size_t kStates = std::size_t{1} << H, kVectors = kStates / 32;
    static_assert(kVectors >= 1);
    alignas(64) Metric a[kStates], b[kStates];
    std::fill(a, a + kStates, kWetMetric);
    a[0] = 0;
    Metric* old = a;
    Metric* next = b;
    const __m512i lanes = _mm512_set_epi16(31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13,
                                           12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    const __m512i wet = _mm512_set1_epi16(static_cast<short>(kWetMetric));
    // Lane t of the kept vector u is state 2t + bit of the pair of vectors (2u, 2u + 1).
    const __m512i even = _mm512_add_epi16(lanes, lanes);
    const __m512i odd = _mm512_add_epi16(even, _mm512_set1_epi16(1));
    BlockBounds bounds(shape, 0);
    for (std::size_t i = 0, j = 0; i < shape.m; ++i) {
        const std::uint32_t mask = shape.RowMask(i, H);
        bounds.Forward();
        const std::size_t end = bounds.At();
        if constexpr (H == 7) {
            // Every column has its top row (bit 6) set unless the band's bottom cuts it off, so
            // the partner of vector v lies in the other pair of vectors, and the four vectors
            // stay in registers: two-source permutes pick from the pair.
            if (mask == 0x7F) {
                __m512i s0 = _mm512_load_si512(old), s1 = _mm512_load_si512(old + 32);
                __m512i s2 = _mm512_load_si512(old + 64), s3 = _mm512_load_si512(old + 96);
                for (std::size_t k = 0; j < end; ++j, ++k) {
                    const auto [d0, d1] = Split(units[j], coverBits[j]);
                    const __m512i add0 = _mm512_set1_epi16(static_cast<short>(d0));
                    const __m512i add1 = _mm512_set1_epi16(static_cast<short>(d1));
                    const std::uint32_t col = columns[k];
                    // Vector v's partner is v ^ (col >> 5): in the pair (2, 3) for v = 0, 1 and
                    // (0, 1) for v = 2, 3, the one that bit 5 of col, flipped for odd v, says.
                    const __m512i base = _mm512_xor_si512(lanes, _mm512_set1_epi16(static_cast<short>(col & 31)));
                    const __m512i sel = _mm512_set1_epi16(static_cast<short>((col & 32)));
                    const __m512i idxEven = _mm512_or_si512(base, sel);
                    const __m512i idxOdd = _mm512_or_si512(base, _mm512_xor_si512(sel, _mm512_set1_epi16(32)));
                    const __m512i x0 = _mm512_permutex2var_epi16(s2, idxEven, s3);
                    const __m512i x1 = _mm512_permutex2var_epi16(s2, idxOdd, s3);
                    const __m512i x2 = _mm512_permutex2var_epi16(s0, idxEven, s1);
                    const __m512i x3 = _mm512_permutex2var_epi16(s0, idxOdd, s1);
                    std::uint8_t* p = path + j * (kStates / 8);
                    Step512(s0, x0, add0, add1, p), Step512(s1, x1, add0, add1, p + 4);
                    Step512(s2, x2, add0, add1, p + 8), Step512(s3, x3, add0, add1, p + 12);
                }
                _mm512_store_si512(old, s0), _mm512_store_si512(old + 32, s1);
                _mm512_store_si512(old + 64, s2), _mm512_store_si512(old + 96, s3);
            }
        }
        for (std::size_t k = 0; j < end; ++j, ++k) {
            const auto [d0, d1] = Split(units[j], coverBits[j]);
            const __m512i add0 = _mm512_set1_epi16(static_cast<short>(d0));
            const __m512i add1 = _mm512_set1_epi16(static_cast<short>(d1));
            const std::uint32_t col = columns[k] & mask;
            // The partner of lane l in vector v is lane l ^ (col & 31) of vector v ^ (col >> 5).
            const __m512i partner = _mm512_xor_si512(lanes, _mm512_set1_epi16(static_cast<short>(col & 31)));
            const std::size_t hop = col >> 5;
            std::uint8_t* p = path + j * (kStates / 8);
            for (std::size_t v = 0; v < kVectors; ++v) {
                const __m512i c0 = _mm512_adds_epu16(_mm512_load_si512(old + 32 * v), add0);
                const __m512i c1 =
                    _mm512_adds_epu16(_mm512_permutexvar_epi16(partner, _mm512_load_si512(old + 32 * (v ^ hop))), add1);
                _mm512_store_si512(next + 32 * v, _mm512_min_epu16(c0, c1));
                const auto bits = static_cast<std::uint32_t>(_mm512_cmplt_epu16_mask(c1, c0));
                std::memcpy(p + 4 * v, &bits, 4);
            }
            std::swap(old, next);
        }
        const __m512i pick = messageBits[i] & 1 ? odd : even;
        __m512i kept[(kVectors + 1) / 2];
        __m256i least256;
        if constexpr (kVectors == 1) {
            // Sixteen states survive: lanes 16..31 are wet.
            kept[0] = _mm512_mask_blend_epi16(0xFFFF0000u, _mm512_permutexvar_epi16(pick, _mm512_load_si512(old)), wet);
        } else {
            for (std::size_t u = 0; u < kVectors / 2; ++u)
                kept[u] = _mm512_permutex2var_epi16(_mm512_load_si512(old + 64 * u), pick,
                                                    _mm512_load_si512(old + 64 * u + 32));
        }
        __m512i least = kept[0];
        for (std::size_t u = 1; u < (kVectors + 1) / 2; ++u) least = _mm512_min_epu16(least, kept[u]);
        least256 = _mm256_min_epu16(_mm512_castsi512_si256(least), _mm512_extracti64x4_epi64(least, 1));
        const __m128i least128 = _mm_min_epu16(_mm256_castsi256_si128(least256), _mm256_extracti128_si256(least256, 1));
        const auto best = static_cast<Metric>(_mm_cvtsi128_si32(_mm_minpos_epu16(least128)));
        if (best == kWetMetric) return false;
        const __m512i sub = _mm512_set1_epi16(static_cast<short>(best));
        for (std::size_t u = 0; u < (kVectors + 1) / 2; ++u)
            _mm512_store_si512(next + 32 * u, _mm512_mask_mov_epi16(_mm512_subs_epu16(kept[u], sub),
                                                                    _mm512_cmpeq_epu16_mask(kept[u], wet), wet));
        for (std::size_t u = (kVectors + 1) / 2; u < kVectors; ++u) _mm512_store_si512(next + 32 * u, wet);
        std::swap(old, next);
    }
    return true;
}

}  // namespace

bool ForwardAvx512(int h, const Shape& shape, std::span<const std::uint8_t> coverBits, const Metric* units,
                   std::span<const std::uint8_t> messageBits, const std::uint32_t* columns, std::uint8_t* path) {
    switch (h) {
    case 5: return ForwardFixed<5>(shape, coverBits, units, messageBits, columns, path);
    case 6: return ForwardFixed<6>(shape, coverBits, units, messageBits, columns, path);
    case 7: return ForwardFixed<7>(shape, coverBits, units, messageBits, columns, path);
    case 8: return ForwardFixed<8>(shape, coverBits, units, messageBits, columns, path);
    case 9: return ForwardFixed<9>(shape, coverBits, units, messageBits, columns, path);
    default: return false;
    }
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace mirel::simd::x86
#endif
