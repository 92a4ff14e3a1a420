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

#include "work_threads.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace mirel::stc {

namespace {

struct Shape {
    std::size_t n = 0, m = 0;
    // Message bit i owns the elements [Start(i), Start(i + 1)).
    std::size_t Start(std::size_t i) const {
        return static_cast<std::size_t>(static_cast<unsigned __int128>(n) * i / m);
    }
    // The widest block: ceil(n / m).
    std::size_t Width() const { return (n + m - 1) / m; }
    // Rows of message bit i's columns that lie inside H (the band is cut at its bottom).
    std::uint32_t RowMask(std::size_t i, int h) const {
        const std::size_t rows = std::min<std::size_t>(static_cast<std::size_t>(h), m - i);
        return static_cast<std::uint32_t>((std::uint64_t{1} << rows) - 1);
    }
};

bool HeightOk(int h) { return h >= kMinConstraintHeight && h <= kMaxConstraintHeight; }

// new[s] = min(old[s] + d0, old[s ^ col] + d1); the path bit of s says the second won.
void StepScalar(const float* old, float* next, std::uint8_t* path, std::size_t states, std::uint32_t col, float d0,
                float d1) {
    std::memset(path, 0, std::max<std::size_t>(1, states / 8));
    for (std::size_t s = 0; s < states; ++s) {
        const float c0 = old[s] + d0, c1 = old[s ^ col] + d1;
        const bool second = c1 < c0;
        next[s] = second ? c1 : c0;
        path[s / 8] = static_cast<std::uint8_t>(path[s / 8] | second << (s % 8));
    }
}

#if defined(__x86_64__)
// The same step eight states at a time: the partner of lane l in vector v is lane l ^ (col & 7)
// of vector v ^ (col >> 3).
__attribute__((target("avx2"))) void StepAvx2(const float* old, float* next, std::uint8_t* path, std::size_t states,
                                              std::uint32_t col, float d0, float d1) {
    const __m256i lanes = _mm256_set_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    const __m256i partner = _mm256_xor_si256(lanes, _mm256_set1_epi32(static_cast<int>(col & 7)));
    const std::size_t hop = col >> 3;
    const __m256 add0 = _mm256_set1_ps(d0), add1 = _mm256_set1_ps(d1);
    for (std::size_t v = 0; v < states / 8; ++v) {
        const __m256 c0 = _mm256_add_ps(_mm256_loadu_ps(old + 8 * v), add0);
        const __m256 c1 = _mm256_add_ps(_mm256_permutevar8x32_ps(_mm256_loadu_ps(old + 8 * (v ^ hop)), partner), add1);
        const __m256 second = _mm256_cmp_ps(c1, c0, _CMP_LT_OQ);
        _mm256_storeu_ps(next + 8 * v, _mm256_blendv_ps(c0, c1, second));
        path[v] = static_cast<std::uint8_t>(_mm256_movemask_ps(second));
    }
}

bool HaveAvx2() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}
#endif

using StepFn = void (*)(const float*, float*, std::uint8_t*, std::size_t, std::uint32_t, float, float);

// The forward pass: path bits for every element, and false when every path hits an infinite
// cost. `old` holds the 2^h metrics before the first element (only state 0 reachable).
bool ForwardStepwise(StepFn step, const Shape& shape, std::span<const std::uint8_t> coverBits,
                     std::span<const float> costs, std::span<const std::uint8_t> messageBits, int h,
                     const std::uint32_t* columns, std::uint8_t* path) {
    const std::size_t states = std::size_t{1} << h, half = states / 2;
    const std::size_t pathBytes = std::max<std::size_t>(1, states / 8);
    std::vector<float> a(states, kWet), b(states);
    a[0] = 0;
    float* old = a.data();
    float* next = b.data();
    for (std::size_t i = 0, j = 0; i < shape.m; ++i) {
        const std::uint32_t mask = shape.RowMask(i, h);
        for (std::size_t k = 0, end = shape.Start(i + 1); j < end; ++j, ++k) {
            const float rho = costs[j];
            const bool one = coverBits[j] & 1;
            step(old, next, path + j * pathBytes, states, columns[k] & mask, one ? rho : 0.f, one ? 0.f : rho);
            std::swap(old, next);
        }
        // Keep the states that agree with message bit i, one row down; the top row starts at 0.
        const unsigned bit = messageBits[i] & 1;
        float least = kWet;
        for (std::size_t t = 0; t < half; ++t) least = std::min(least, next[t] = old[2 * t + bit]);
        if (least == kWet) return false;
        // Subtracting the best keeps float sums small, so small costs still count late in a long cover.
        for (std::size_t t = 0; t < half; ++t) next[t] -= least;
        std::fill(next + half, next + states, kWet);
        std::swap(old, next);
    }
    return true;
}

#if defined(__x86_64__)
bool HaveAvx512() {
    static const bool have = __builtin_cpu_supports("avx512f");
    return have;
}

// GCC's AVX-512 headers fill "undefined" vectors from themselves, which it then warns about.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// The forward pass for a fixed height (16 <= 2^H states), sixteen states a vector with the loop
// over vectors unrolled and no call per element. Every metric sees the same float additions,
// comparisons and subtraction as in ForwardStepwise, in the same order, so the path bits are
// the same bit for bit (min over floats is exact whatever the order).
template <int H>
__attribute__((target("avx512f"))) bool ForwardAvx512(const Shape& shape, std::span<const std::uint8_t> coverBits,
                                                      std::span<const float> costs,
                                                      std::span<const std::uint8_t> messageBits,
                                                      const std::uint32_t* columns, std::uint8_t* path) {
    constexpr std::size_t kStates = std::size_t{1} << H, kVectors = kStates / 16;
    static_assert(kVectors >= 1);
    alignas(64) float a[kStates], b[kStates];
    std::fill(a, a + kStates, kWet);
    a[0] = 0;
    float* old = a;
    float* next = b;
    const __m512i lanes = _mm512_set_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    const __m512 wet = _mm512_set1_ps(kWet);
    // Lane t of the kept vector u is state 2t + bit of the pair of vectors (2u, 2u + 1).
    const __m512i even = _mm512_set_epi32(30, 28, 26, 24, 22, 20, 18, 16, 14, 12, 10, 8, 6, 4, 2, 0);
    const __m512i odd = _mm512_add_epi32(even, _mm512_set1_epi32(1));
    for (std::size_t i = 0, j = 0; i < shape.m; ++i) {
        const std::uint32_t mask = shape.RowMask(i, H);
        for (std::size_t k = 0, end = shape.Start(i + 1); j < end; ++j, ++k) {
            const float rho = costs[j];
            const bool one = coverBits[j] & 1;
            const __m512 add0 = _mm512_set1_ps(one ? rho : 0.f), add1 = _mm512_set1_ps(one ? 0.f : rho);
            const std::uint32_t col = columns[k] & mask;
            // The partner of lane l in vector v is lane l ^ (col & 15) of vector v ^ (col >> 4).
            const __m512i partner = _mm512_xor_si512(lanes, _mm512_set1_epi32(static_cast<int>(col & 15)));
            const std::size_t hop = col >> 4;
            std::uint8_t* p = path + j * (kStates / 8);
            for (std::size_t v = 0; v < kVectors; ++v) {
                const __m512 c0 = _mm512_add_ps(_mm512_load_ps(old + 16 * v), add0);
                const __m512 c1 =
                    _mm512_add_ps(_mm512_permutexvar_ps(partner, _mm512_load_ps(old + 16 * (v ^ hop))), add1);
                const __mmask16 second = _mm512_cmp_ps_mask(c1, c0, _CMP_LT_OQ);
                _mm512_store_ps(next + 16 * v, _mm512_mask_blend_ps(second, c0, c1));
                const auto bits = static_cast<std::uint16_t>(second);
                std::memcpy(p + 2 * v, &bits, 2);
            }
            std::swap(old, next);
        }
        const __m512i pick = messageBits[i] & 1 ? odd : even;
        if constexpr (kVectors == 1) {
            // Eight states survive: lanes 8..15 are wet.
            const __m512 kept = _mm512_permutexvar_ps(pick, _mm512_load_ps(old));
            const __m512 live = _mm512_mask_blend_ps(0xFF00, kept, wet);
            const float least = _mm512_reduce_min_ps(live);
            if (least == kWet) return false;
            _mm512_store_ps(next, _mm512_mask_blend_ps(0xFF00, _mm512_sub_ps(kept, _mm512_set1_ps(least)), wet));
        } else {
            __m512 kept[kVectors / 2];
            __m512 least = wet;
            for (std::size_t u = 0; u < kVectors / 2; ++u) {
                kept[u] = _mm512_permutex2var_ps(_mm512_load_ps(old + 32 * u), pick, _mm512_load_ps(old + 32 * u + 16));
                least = _mm512_min_ps(least, kept[u]);
            }
            const float best = _mm512_reduce_min_ps(least);
            if (best == kWet) return false;
            const __m512 sub = _mm512_set1_ps(best);
            for (std::size_t u = 0; u < kVectors / 2; ++u) _mm512_store_ps(next + 16 * u, _mm512_sub_ps(kept[u], sub));
            for (std::size_t u = kVectors / 2; u < kVectors; ++u) _mm512_store_ps(next + 16 * u, wet);
        }
        std::swap(old, next);
    }
    return true;
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

bool Forward(Kernel kernel, const Shape& shape, std::span<const std::uint8_t> coverBits, std::span<const float> costs,
             std::span<const std::uint8_t> messageBits, int h, const std::uint32_t* columns, std::uint8_t* path) {
    switch (kernel) {
#if defined(__x86_64__)
    case Kernel::Avx512:
        switch (h) {
        case 4: return ForwardAvx512<4>(shape, coverBits, costs, messageBits, columns, path);
        case 5: return ForwardAvx512<5>(shape, coverBits, costs, messageBits, columns, path);
        case 6: return ForwardAvx512<6>(shape, coverBits, costs, messageBits, columns, path);
        case 7: return ForwardAvx512<7>(shape, coverBits, costs, messageBits, columns, path);
        case 8: return ForwardAvx512<8>(shape, coverBits, costs, messageBits, columns, path);
        default: break;
        }
        [[fallthrough]];
    case Kernel::Avx2:
        if (h >= 3) return ForwardStepwise(StepAvx2, shape, coverBits, costs, messageBits, h, columns, path);
        break;
#endif
    default: break;
    }
    return ForwardStepwise(StepScalar, shape, coverBits, costs, messageBits, h, columns, path);
}

Kernel BestKernel() {
#if defined(__x86_64__)
    if (HaveAvx512()) return Kernel::Avx512;
    if (HaveAvx2()) return Kernel::Avx2;
#endif
    return Kernel::Portable;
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

bool Embed(std::span<const std::uint8_t> coverBits, std::span<const float> costs,
           std::span<const std::uint8_t> messageBits, int constraintHeight, std::vector<std::uint8_t>& stegoBits) {
    return EmbedWith(BestKernel(), coverBits, costs, messageBits, constraintHeight, stegoBits);
}

bool EmbedWith(Kernel kernel, std::span<const std::uint8_t> coverBits, std::span<const float> costs,
               std::span<const std::uint8_t> messageBits, int constraintHeight, std::vector<std::uint8_t>& stegoBits) {
    stegoBits.clear();
    const Shape shape{coverBits.size(), messageBits.size()};
    if (!HeightOk(constraintHeight) || costs.size() != shape.n || shape.m > shape.n) return false;
    for (const float c : costs)
        if (!(c >= 0)) return false;  // negative or NaN
    if (shape.m == 0) {
        stegoBits.assign(coverBits.begin(), coverBits.end());
        for (auto& bit : stegoBits) bit &= 1;
        return true;
    }

    const int h = constraintHeight;
    const std::size_t states = std::size_t{1} << h;
    const std::size_t pathBytes = std::max<std::size_t>(1, states / 8);
    const std::vector<std::uint32_t> columns = SubmatrixColumns(h, shape.Width());
    // Every step writes all of its path bytes, so the buffer is kept per thread and never
    // cleared: a fresh one per segment costs more in page faults than the trellis itself.
    thread_local std::vector<std::uint8_t> path;
    if (path.size() < shape.n * pathBytes) path.resize(shape.n * pathBytes);
    if (!Forward(std::min(kernel, BestKernel()), shape, coverBits, costs, messageBits, h, columns.data(), path.data()))
        return false;

    stegoBits.resize(shape.n);
    std::size_t state = 0;
    for (std::size_t i = shape.m; i-- > 0;) {
        const std::uint32_t mask = shape.RowMask(i, h);
        state = ((state << 1) | (messageBits[i] & 1)) & (states - 1);
        for (std::size_t j = shape.Start(i + 1), start = shape.Start(i); j-- > start;) {
            const std::uint8_t* p = path.data() + j * pathBytes;
            const std::uint32_t one = (p[state / 8] >> (state % 8)) & 1u;
            stegoBits[j] = static_cast<std::uint8_t>(one);
            state ^= columns[j - start] & mask & (0u - one);
        }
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
    for (std::size_t i = 0, j = 0; i < shape.m; ++i) {
        const std::uint32_t mask = shape.RowMask(i, constraintHeight);
        for (std::size_t k = 0, end = shape.Start(i + 1); j < end; ++j, ++k)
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
    std::atomic<std::size_t> nextSegment{0};
    std::atomic<bool> failed{false};
    auto work = [&] {
        std::vector<std::uint8_t> part;
        for (std::size_t s; !failed && (s = nextSegment++) < segments.count;) {
            const std::size_t c0 = segments.CoverStart(s), c1 = segments.CoverStart(s + 1);
            const std::size_t m0 = segments.MessageStart(s), m1 = segments.MessageStart(s + 1);
            if (!Embed(coverBits.subspan(c0, c1 - c0), costs.subspan(c0, c1 - c0), messageBits.subspan(m0, m1 - m0),
                       constraintHeight, part)) {
                failed = true;
                return;
            }
            std::copy(part.begin(), part.end(), out.begin() + static_cast<std::ptrdiff_t>(c0));
        }
    };
    threads = std::clamp<unsigned>(threads, 1, static_cast<unsigned>(std::min<std::size_t>(segments.count, 64)));
    RunOnThreads(threads, work);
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
