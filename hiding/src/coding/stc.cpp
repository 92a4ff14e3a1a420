// Syndrome-trellis codes: the Viterbi pass over the trellis of H's band, and the syndrome.
//
// Trellis state before cover element j of message bit i's block: the partial syndrome of rows
// i .. i+h-1 (bit r is row i+r). Choosing stego bit 1 at j xors the element's column into the
// state; at the end of the block only states whose bit 0 equals message bit i survive, shifted
// down by one row. One path bit per state and element records which choice won.
#include "hiding/stc.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "vexaro/cpu_features.h"
#include "runtime/work_pool.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace mirel::stc {

namespace {

struct Shape {
    std::size_t n = 0, m = 0;
    // Message bit i owns the elements [Start(i), Start(i + 1)), Start(i) = floor(n i / m); see
    // BlockBounds. The widest block: ceil(n / m).
    std::size_t Width() const { return (n + m - 1) / m; }
    // Rows of message bit i's columns that lie inside H (the band is cut at its bottom).
    std::uint32_t RowMask(std::size_t i, int h) const {
        const std::size_t rows = std::min<std::size_t>(static_cast<std::size_t>(h), m - i);
        return static_cast<std::uint32_t>((std::uint64_t{1} << rows) - 1);
    }
};

// The blocks' bounds Start(i) one after another, forward or back, with no 128-bit division per
// block: n * i = q * m + r, kept as q and r.
class BlockBounds {
public:
    BlockBounds(const Shape& shape, std::size_t i) : base_(shape.n / shape.m), rem_(shape.n % shape.m), m_(shape.m) {
        const unsigned __int128 at = static_cast<unsigned __int128>(shape.n) * i;
        q_ = static_cast<std::size_t>(at / m_), r_ = static_cast<std::size_t>(at % m_);
    }
    std::size_t At() const { return q_; }
    void Forward() {
        q_ += base_, r_ += rem_;
        if (r_ >= m_) r_ -= m_, ++q_;
    }
    void Back() {
        q_ -= base_;
        if (r_ < rem_) r_ += m_, --q_;
        r_ -= rem_;
    }

private:
    std::size_t base_, rem_, m_, q_ = 0, r_ = 0;
};

bool HeightOk(int h) { return h >= kMinConstraintHeight && h <= kMaxConstraintHeight; }

// Path metrics are 16-bit integers, so a vector holds twice the states that floats allow. A cost
// becomes round(cost x scale), where the scale puts the segment's cheap costs (those near the
// bottom 1/64 of a sample) at kCheapLevel: the changes the code makes come from there, and the
// rounding moves a total by at most half a unit a change. Costs above kCap units count as kCap:
// they are hundreds of times the cheap ones. Sums saturate at kWetMetric, which marks a state
// no path reaches at a finite cost; a state that far above the best one is as good as lost.
using Metric = std::uint16_t;
constexpr Metric kWetMetric = 0xFFFF;
constexpr float kCheapLevel = 128;
constexpr Metric kCap = 16383;
constexpr std::size_t kScaleSample = 1024;

// u + 0.5 rounds (u >= 0 where it counts). False when a cost is negative or NaN.
bool ToUnitsPortable(const float* costs, std::size_t n, float scale, Metric* units) {
    int bad = 0;
    for (std::size_t j = 0; j < n; ++j) {
        const float c = costs[j];
        bad |= !(c >= 0);
        const float u = c * scale;
        const auto rounded = static_cast<std::int32_t>((u < kCap ? u : float{kCap}) + 0.5f);
        units[j] = static_cast<Metric>(c == kWet ? std::int32_t{kWetMetric} : rounded);
    }
    return bad == 0;
}

#if defined(__x86_64__)
bool HaveAvx2();

// The same, eight at a time (min_ps(u, cap) is u < cap ? u : cap, NaN included).
__attribute__((target("avx2"))) bool ToUnitsAvx2(const float* costs, std::size_t n, float scale, Metric* units) {
    const __m256 times = _mm256_set1_ps(scale), cap = _mm256_set1_ps(kCap), half = _mm256_set1_ps(0.5f);
    const __m256 zero = _mm256_setzero_ps(), wet = _mm256_set1_ps(kWet);
    const __m256i wetUnits = _mm256_set1_epi32(kWetMetric);
    __m256 bad = zero;
    std::size_t j = 0;
    for (; j + 8 <= n; j += 8) {
        const __m256 c = _mm256_loadu_ps(costs + j);
        bad = _mm256_or_ps(bad, _mm256_cmp_ps(c, zero, _CMP_NGE_UQ));
        __m256i rounded = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_min_ps(_mm256_mul_ps(c, times), cap), half));
        rounded = _mm256_or_si256(rounded, _mm256_and_si256(_mm256_castps_si256(_mm256_cmp_ps(c, wet, _CMP_EQ_OQ)), wetUnits));
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(rounded, rounded), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(units + j), _mm256_castsi256_si128(packed));
    }
    return ToUnitsPortable(costs + j, n - j, scale, units + j) && _mm256_movemask_ps(bad) == 0;
}
#endif

// The portable kernel converts with portable code too, so comparing kernels compares these.
bool ToUnits(bool vector, const float* costs, std::size_t n, float scale, Metric* units) {
#if defined(__x86_64__)
    if (vector && HaveAvx2()) return ToUnitsAvx2(costs, n, scale, units);
#endif
    return ToUnitsPortable(costs, n, scale, units);
}

// False when a cost is negative or NaN.
bool Quantize(std::span<const float> costs, std::vector<Metric>& units, bool vector) {
    float sample[kScaleSample];
    std::size_t sampled = 0;
    const std::size_t step = std::max<std::size_t>(1, costs.size() / kScaleSample);
    for (std::size_t j = 0; j < costs.size() && sampled < kScaleSample; j += step)
        if (std::isfinite(costs[j])) sample[sampled++] = costs[j];
    float scale = 1;
    if (sampled > 0) {
        float* cheap = sample + sampled / 64;
        std::nth_element(sample, cheap, sample + sampled);
        float low = *cheap;
        if (!(low > 0)) {
            // Zero costs at the bottom: scale by the cheapest positive one.
            low = 0;
            for (std::size_t k = 0; k < sampled; ++k)
                if (sample[k] > 0 && (low == 0 || sample[k] < low)) low = sample[k];
        }
        if (low > 0) scale = std::min(kCheapLevel / low, 1e30f);
    }
    units.resize(costs.size());
    return ToUnits(vector, costs.data(), costs.size(), scale, units.data());
}

// The sums for stego bit 0 and 1: (rho, 0) for a cover bit of 1, (0, rho) for 0, without a
// branch (cover bits are random).
struct Costs2 {
    Metric d0, d1;
};
inline Costs2 Split(Metric rho, std::uint8_t coverBit) {
    const auto d0 = static_cast<Metric>(rho & (0u - (coverBit & 1u)));
    return {d0, static_cast<Metric>(rho ^ d0)};
}

Metric AddSat(Metric a, Metric b) { return static_cast<Metric>(std::min<std::uint32_t>(std::uint32_t{a} + b, kWetMetric)); }

// new[s] = min(old[s] + d0, old[s ^ col] + d1), saturating; the path bit of s says the second
// was smaller.
void StepScalar(const Metric* old, Metric* next, std::uint8_t* path, std::size_t states, std::uint32_t col, Metric d0,
                Metric d1) {
    // A byte of path bits at a time, gathered in a register (fewer than 8 states: one byte).
    for (std::size_t s0 = 0; s0 < states; s0 += 8) {
        unsigned bits = 0;
        for (std::size_t s = s0; s < std::min(states, s0 + 8); ++s) {
            const Metric c0 = AddSat(old[s], d0), c1 = AddSat(old[s ^ col], d1);
            const bool second = c1 < c0;
            next[s] = std::min(c0, c1);
            bits |= unsigned{second} << (s - s0);
        }
        path[s0 / 8] = static_cast<std::uint8_t>(bits);
    }
}

// Keeps the states that agree with the message bit, one row down (the new top row starts at 0,
// so the upper half is unreachable), and subtracts the best so sums stay small. False when no
// state is reachable.
bool KeepScalar(const Metric* old, Metric* next, std::size_t states, unsigned bit) {
    const std::size_t half = states / 2;
    Metric least = kWetMetric;
    for (std::size_t t = 0; t < half; ++t) least = std::min(least, next[t] = old[2 * t + bit]);
    if (least == kWetMetric) return false;
    for (std::size_t t = 0; t < half; ++t)
        if (next[t] != kWetMetric) next[t] = static_cast<Metric>(next[t] - least);
    std::fill(next + half, next + states, kWetMetric);
    return true;
}

#if defined(__x86_64__)
// The same step sixteen states at a time. The partner of lane l in vector v is lane l ^ c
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
    __m256i kept[kMaxConstraintHeight >= 4 ? (std::size_t{1} << kMaxConstraintHeight) / 32 : 1];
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

bool HaveAvx2() { return vexaro::cpu::Available().avx2; }
#endif

using StepFn = void (*)(const Metric*, Metric*, std::uint8_t*, std::size_t, std::uint32_t, Metric, Metric);
using KeepFn = bool (*)(const Metric*, Metric*, std::size_t, unsigned);

// The forward pass: path bits for every element, and false when every path hits an infinite
// cost. Before the first element only state 0 is reachable.
bool ForwardStepwise(StepFn step, KeepFn keep, const Shape& shape, std::span<const std::uint8_t> coverBits,
                     const Metric* units, std::span<const std::uint8_t> messageBits, int h,
                     const std::uint32_t* columns, std::uint8_t* path) {
    const std::size_t states = std::size_t{1} << h;
    const std::size_t pathBytes = std::max<std::size_t>(1, states / 8);
    std::vector<Metric> a(states, kWetMetric), b(states);
    a[0] = 0;
    Metric* old = a.data();
    Metric* next = b.data();
    BlockBounds bounds(shape, 0);
    for (std::size_t i = 0, j = 0; i < shape.m; ++i) {
        const std::uint32_t mask = shape.RowMask(i, h);
        bounds.Forward();
        for (std::size_t k = 0, end = bounds.At(); j < end; ++j, ++k) {
            const auto [d0, d1] = Split(units[j], coverBits[j]);
            step(old, next, path + j * pathBytes, states, columns[k] & mask, d0, d1);
            std::swap(old, next);
        }
        if (!keep(old, next, states, messageBits[i] & 1)) return false;
        std::swap(old, next);
    }
    return true;
}

#if defined(__x86_64__)
// The AVX-512 kernel hands the heights it has no code for, and the costs' conversion, to AVX2.
bool HaveAvx512() {
    const vexaro::cpu::Features& cpu = vexaro::cpu::Available();
    return cpu.avx512f && cpu.avx512bw && cpu.avx2;
}

// GCC's AVX-512 headers fill "undefined" vectors from themselves, which it then warns about.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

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
__attribute__((target("avx512f,avx512bw"))) bool ForwardAvx512(const Shape& shape,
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

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

bool Forward(Kernel kernel, const Shape& shape, std::span<const std::uint8_t> coverBits, const Metric* units,
             std::span<const std::uint8_t> messageBits, int h, const std::uint32_t* columns, std::uint8_t* path) {
    switch (kernel) {
#if defined(__x86_64__)
    case Kernel::Avx512:
        switch (h) {
        case 5: return ForwardAvx512<5>(shape, coverBits, units, messageBits, columns, path);
        case 6: return ForwardAvx512<6>(shape, coverBits, units, messageBits, columns, path);
        case 7: return ForwardAvx512<7>(shape, coverBits, units, messageBits, columns, path);
        case 8: return ForwardAvx512<8>(shape, coverBits, units, messageBits, columns, path);
        case 9: return ForwardAvx512<9>(shape, coverBits, units, messageBits, columns, path);
        default: break;
        }
        [[fallthrough]];
    case Kernel::Avx2:
        if (h >= 4) return ForwardStepwise(StepAvx2, KeepAvx2, shape, coverBits, units, messageBits, h, columns, path);
        break;
#endif
    default: break;
    }
    return ForwardStepwise(StepScalar, KeepScalar, shape, coverBits, units, messageBits, h, columns, path);
}

Kernel BestKernel() {
#if defined(__x86_64__)
    if (HaveAvx512()) return Kernel::Avx512;
    if (HaveAvx2()) return Kernel::Avx2;
#endif
    return Kernel::Portable;
}

// The backward pass: from the last element back, each stego bit is the path bit of the state
// the path is in, pathBit(j, state), and choosing 1 undoes the element's column.
template <typename PathBit>
void Backward(const Shape& shape, int h, std::span<const std::uint8_t> messageBits, const std::uint32_t* columns,
              std::vector<std::uint8_t>& stegoBits, PathBit pathBit) {
    const std::size_t states = std::size_t{1} << h;
    std::size_t state = 0;
    BlockBounds bounds(shape, shape.m);
    for (std::size_t i = shape.m; i-- > 0;) {
        const std::uint32_t mask = shape.RowMask(i, h);
        state = ((state << 1) | (messageBits[i] & 1)) & (states - 1);
        const std::size_t end = bounds.At();
        bounds.Back();
        for (std::size_t j = end, start = bounds.At(); j-- > start;) {
            const std::uint32_t one = pathBit(j, state);
            stegoBits[j] = static_cast<std::uint8_t>(one);
            state ^= columns[j - start] & mask & (0u - one);
        }
    }
}

}  // namespace

std::vector<std::uint32_t> SubmatrixColumns(int constraintHeight, std::size_t width) {
    std::vector<std::uint32_t> columns(width);
    if (!HeightOk(constraintHeight)) return columns;
    const auto h = static_cast<unsigned>(constraintHeight);
    const std::uint32_t full = (std::uint32_t{1} << h) - 1, ends = 1u | (1u << (h - 1));
    std::uint64_t x = 0x9E3779B97F4A7C15ull ^ (std::uint64_t{h} << 56) ^ width;
    for (auto& column : columns) {
        x ^= x >> 12, x ^= x << 25, x ^= x >> 27;
        column = (static_cast<std::uint32_t>((x * 0x2545F4914F6CDD1Dull) >> 32) & full) | ends;
    }
    return columns;
}

bool KernelAvailable(Kernel kernel) { return kernel <= BestKernel(); }

namespace {

// The units and path bits, kept per thread from one segment to the next: every step writes all
// of its path bytes, so the buffer is never cleared, and a fresh one per segment costs more in
// page faults than the trellis itself. A pool worker lets them go when it runs out of work.
thread_local std::vector<Metric> scratchUnits;
thread_local std::vector<std::uint8_t> scratchPath;

void ReleaseScratch() { scratchUnits = {}, scratchPath = {}; }

}  // namespace

bool Embed(std::span<const std::uint8_t> coverBits, std::span<const float> costs,
           std::span<const std::uint8_t> messageBits, int constraintHeight, std::vector<std::uint8_t>& stegoBits) {
    return EmbedWith(BestKernel(), coverBits, costs, messageBits, constraintHeight, stegoBits);
}

bool EmbedWith(Kernel kernel, std::span<const std::uint8_t> coverBits, std::span<const float> costs,
               std::span<const std::uint8_t> messageBits, int constraintHeight, std::vector<std::uint8_t>& stegoBits) {
    stegoBits.clear();
    const Shape shape{coverBits.size(), messageBits.size()};
    if (!HeightOk(constraintHeight) || costs.size() != shape.n || shape.m > shape.n) return false;
    std::vector<Metric>& units = scratchUnits;
    ReleaseWhenIdle(ReleaseScratch);
    if (!Quantize(costs, units, kernel != Kernel::Portable)) return false;
    if (shape.m == 0) {
        stegoBits.assign(coverBits.begin(), coverBits.end());
        for (auto& bit : stegoBits) bit &= 1;
        return true;
    }

    const int h = constraintHeight;
    const std::size_t states = std::size_t{1} << h;
    const std::size_t pathBytes = std::max<std::size_t>(1, states / 8);
    const std::vector<std::uint32_t> columns = SubmatrixColumns(h, shape.Width());
    std::vector<std::uint8_t>& path = scratchPath;
    if (path.size() < shape.n * pathBytes) path.resize(shape.n * pathBytes);
    if (!Forward(std::min(kernel, BestKernel()), shape, coverBits, units.data(), messageBits, h, columns.data(),
                 path.data()))
        return false;

    stegoBits.resize(shape.n);
    if (pathBytes == 16) {
        // Both words of an element's path bits are loaded before the state is known, which
        // keeps the load off the chain from one element to the next.
        Backward(shape, h, messageBits, columns.data(), stegoBits, [&](std::size_t j, std::size_t state) {
            std::uint64_t words[2];
            std::memcpy(words, path.data() + 16 * j, 16);
            const std::uint64_t word = state & 64 ? words[1] : words[0];
            return static_cast<std::uint32_t>((word >> (state & 63)) & 1u);
        });
    } else {
        Backward(shape, h, messageBits, columns.data(), stegoBits, [&](std::size_t j, std::size_t state) {
            const std::uint8_t* p = path.data() + j * pathBytes;
            return static_cast<std::uint32_t>((p[state / 8] >> (state % 8)) & 1u);
        });
    }
    return true;
}

void Extract(std::span<const std::uint8_t> stegoBits, std::size_t messageLength, int constraintHeight,
             std::vector<std::uint8_t>& messageBits) {
    messageBits.clear();
    const Shape shape{stegoBits.size(), messageLength};
    if (!HeightOk(constraintHeight) || shape.m > shape.n || shape.m == 0) return;
    const std::vector<std::uint32_t> columns = SubmatrixColumns(constraintHeight, shape.Width());
    messageBits.resize(shape.m);
    std::uint32_t syndrome = 0;
    BlockBounds bounds(shape, 0);
    for (std::size_t i = 0, j = 0; i < shape.m; ++i) {
        const std::uint32_t mask = shape.RowMask(i, constraintHeight);
        bounds.Forward();
        for (std::size_t k = 0, end = bounds.At(); j < end; ++j, ++k)
            syndrome ^= columns[k] & mask & (0u - (stegoBits[j] & 1u));  // branch-free: the bits are random
        messageBits[i] = syndrome & 1;
        syndrome >>= 1;
    }
}

namespace {

struct Segments {
    std::size_t n, m, count;
    std::size_t CoverStart(std::size_t s) const {
        return static_cast<std::size_t>(static_cast<unsigned __int128>(n) * s / count);
    }
    std::size_t MessageStart(std::size_t s) const {
        return n == 0 ? 0 : static_cast<std::size_t>(static_cast<unsigned __int128>(m) * CoverStart(s) / n);
    }
};

}  // namespace

std::size_t SegmentCount(std::size_t coverLength, std::size_t segmentLength) {
    if (coverLength == 0) return 0;
    return segmentLength == 0 ? 1 : (coverLength + segmentLength - 1) / segmentLength;
}

Segment SegmentAt(std::size_t coverLength, std::size_t messageLength, std::size_t segmentLength, std::size_t s) {
    const Segments segments{coverLength, messageLength, SegmentCount(coverLength, segmentLength)};
    return {segments.CoverStart(s), segments.CoverStart(s + 1), segments.MessageStart(s), segments.MessageStart(s + 1)};
}

bool EmbedInSegments(std::span<const std::uint8_t> coverBits, std::span<const float> costs,
                     std::span<const std::uint8_t> messageBits, int constraintHeight, std::size_t segmentLength,
                     unsigned threads, std::vector<std::uint8_t>& stegoBits) {
    stegoBits.clear();
    const Segments segments{coverBits.size(), messageBits.size(),
                            SegmentCount(coverBits.size(), segmentLength)};
    if (costs.size() != segments.n || segments.m > segments.n || !HeightOk(constraintHeight)) return false;
    std::vector<std::uint8_t> out(segments.n);
    std::atomic<bool> failed{false};
    ParallelFor(
        segments.count, 1,
        [&](std::size_t s) {
            if (failed) return;
            const std::size_t c0 = segments.CoverStart(s), c1 = segments.CoverStart(s + 1);
            const std::size_t m0 = segments.MessageStart(s), m1 = segments.MessageStart(s + 1);
            std::vector<std::uint8_t> part;
            if (!Embed(coverBits.subspan(c0, c1 - c0), costs.subspan(c0, c1 - c0), messageBits.subspan(m0, m1 - m0),
                       constraintHeight, part)) {
                failed = true;
                return;
            }
            std::copy(part.begin(), part.end(), out.begin() + static_cast<std::ptrdiff_t>(c0));
        },
        std::max(threads, 1u));
    if (failed) return false;
    stegoBits = std::move(out);
    return true;
}

void ExtractFromSegments(std::span<const std::uint8_t> stegoBits, std::size_t messageLength, int constraintHeight,
                         std::size_t segmentLength, std::vector<std::uint8_t>& messageBits) {
    messageBits.clear();
    const Segments segments{stegoBits.size(), messageLength, SegmentCount(stegoBits.size(), segmentLength)};
    if (segments.m > segments.n || !HeightOk(constraintHeight)) return;
    std::vector<std::uint8_t> out, part;
    out.reserve(segments.m);
    for (std::size_t s = 0; s < segments.count; ++s) {
        const std::size_t c0 = segments.CoverStart(s), c1 = segments.CoverStart(s + 1);
        const std::size_t m0 = segments.MessageStart(s), m1 = segments.MessageStart(s + 1);
        if (m1 == m0) continue;
        Extract(stegoBits.subspan(c0, c1 - c0), m1 - m0, constraintHeight, part);
        out.insert(out.end(), part.begin(), part.end());
    }
    messageBits = std::move(out);
}

}  // namespace mirel::stc
