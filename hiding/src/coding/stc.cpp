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

#include "runtime/work_pool.h"
#include "simd/trellis.h"
#include "simd/x86/kernels.h"
#include "vexaro/cpu_features.h"

namespace mirel::stc {

namespace {

using trellis::BlockBounds;
using trellis::kCap;
using trellis::kWetMetric;
using trellis::Metric;
using trellis::Shape;
using trellis::Split;

// The vector kernels (simd/x86) run where the processor probe allows them.
#if defined(__x86_64__)
bool HaveAvx2() { return vexaro::cpu::Available().avx2; }
// The AVX-512 kernel hands the heights it has no code for, and the costs' conversion, to AVX2.
bool HaveAvx512() {
    const vexaro::cpu::Features& cpu = vexaro::cpu::Available();
    return cpu.avx512f && cpu.avx512bw && cpu.avx2;
}
#endif

bool HeightOk(int h) { return h >= kMinConstraintHeight && h <= kMaxConstraintHeight; }

// Path metrics are 16-bit integers (trellis::Metric), so a vector holds twice the states that
// floats allow. A cost becomes round(cost x scale), where the scale puts the segment's cheap
// costs (those near the bottom 1/64 of a sample) at kCheapLevel: the changes the code makes come
// from there, and the rounding moves a total by at most half a unit a change. Costs above kCap
// units count as kCap: they are hundreds of times the cheap ones. Sums saturate at kWetMetric,
// which marks a state no path reaches at a finite cost; a state that far above the best one is
// as good as lost.
constexpr float kCheapLevel = 128;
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

// The portable kernel converts with portable code too, so comparing kernels compares these.
bool ToUnits(bool vector, const float* costs, std::size_t n, float scale, Metric* units) {
#if defined(__x86_64__)
    if (vector && HaveAvx2()) {
        bool bad = false;
        const std::size_t done = simd::x86::ToUnitsAvx2(costs, n, scale, units, bad);
        return ToUnitsPortable(costs + done, n - done, scale, units + done) && !bad;
    }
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

bool Forward(Kernel kernel, const Shape& shape, std::span<const std::uint8_t> coverBits, const Metric* units,
             std::span<const std::uint8_t> messageBits, int h, const std::uint32_t* columns, std::uint8_t* path) {
    switch (kernel) {
#if defined(__x86_64__)
    case Kernel::Avx512:
        if (simd::x86::ForwardAvx512Has(h))
            return simd::x86::ForwardAvx512(h, shape, coverBits, units, messageBits, columns, path);
        [[fallthrough]];
    case Kernel::Avx2:
        if (h >= 4)
            return ForwardStepwise(simd::x86::StepAvx2, simd::x86::KeepAvx2, shape, coverBits, units, messageBits, h,
                                   columns, path);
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
