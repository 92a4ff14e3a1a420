#include "hiding/hill_cost.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

#include "hiding/stc.h"
#include "runtime/half_float.h"
#include "simd/x86/kernels.h"
#include "vexaro/cpu_features.h"

// The row loops below are plain element-wise arithmetic: let GCC vectorise them with its usual
// cost model (at -O2 it only takes loops that need no checks). Lanes do the same IEEE operations
// as scalar code, so the costs are the same bit for bit.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("tree-vectorize", "vect-cost-model=dynamic")
#endif

namespace mirel {

namespace {

// Mirrors an index into [0, n): -1 -> 0, -2 -> 1, n -> n - 1 (the edge sample repeats).
std::ptrdiff_t Mirror(std::ptrdiff_t i, std::ptrdiff_t n) {
    const std::ptrdiff_t period = 2 * n;
    i %= period;
    if (i < 0) i += period;
    return i < n ? i : period - 1 - i;
}

// The row indices of a mirrored window walk: rows[y + r] = Mirror(y, height) for y in [-r, height + r).
std::vector<std::size_t> MirroredRows(std::size_t height, int r) {
    std::vector<std::size_t> rows(height + 2 * static_cast<std::size_t>(r));
    for (std::size_t k = 0; k < rows.size(); ++k)
        rows[k] = static_cast<std::size_t>(
            Mirror(static_cast<std::ptrdiff_t>(k) - r, static_cast<std::ptrdiff_t>(height)));
    return rows;
}

// One row, mirrored r samples past each end into `padded`.
template <typename T>
void PadRow(const T* row, std::size_t width, int r, std::vector<T>& padded) {
    const auto edge = static_cast<std::size_t>(r);
    padded.resize(width + 2 * edge);
    std::copy(row, row + width, padded.begin() + r);
    const auto n = static_cast<std::ptrdiff_t>(width);
    for (std::ptrdiff_t k = 1; k <= r; ++k) {
        padded[edge - static_cast<std::size_t>(k)] = row[Mirror(-k, n)];
        padded[edge + width + static_cast<std::size_t>(k) - 1] = row[Mirror(n + k - 1, n)];
    }
}

// The 15 inverses of each window summed afresh: a sliding sum is a chain of dependent
// additions, and fifteen independent ones per pixel vectorise (and cannot drift). The vector
// kernel adds in the same order.
void WindowSums15(const float* __restrict in, std::size_t n, float* __restrict out) {
    std::size_t x = 0;
#if defined(__x86_64__)
    if (vexaro::cpu::Available().avx) x = simd::x86::WindowSums15Avx(in, n, out);
#endif
    for (; x < n; ++x) {
        float sum = in[x];
        for (std::size_t k = 1; k < 15; ++k) sum += in[x + k];
        out[x] = sum;
    }
}

}  // namespace

// Integer residuals and window sums keep every step exact up to the reciprocal, and the 15x15
// mean runs as sliding sums, so a pixel costs a few operations whatever the window. The stages
// stream down the picture, each keeping only the rows a later stage still needs in a small ring
// (a row's slot is its index mod the ring's size): mirrored rows near an edge are rows the ring
// still holds, so nothing the size of the picture is allocated and cleared.
namespace {

// emit(y, costs) for every row y in order, the row's costs in a float array.
template <typename Emit>
void HillRows(const std::uint8_t* plane, std::uint32_t width, std::uint32_t height, unsigned step, Emit emit) {
    const std::size_t w = width, h = height;
    if (w == 0 || h == 0) return;
    constexpr int kRadius = 7;
    constexpr float kWindow = 15.f * 15.f;

    // A ring of rows computed in order on demand: Row(r) computes every row up to r first.
    // Asking for a row that has left the ring would be a fault in the stages below.
    struct Ring {
        std::size_t slots, width, done = 0;
        explicit Ring(std::size_t s, std::size_t w) : slots(s), width(w) {}
        std::size_t Slot(std::size_t r) const { return (r % slots) * width; }
    };

    // Stage 1: [-1 2 -1] along plane row r; a residual row needs rows r - 1 .. r + 1.
    Ring acrossRing(4, w);
    std::vector<std::int32_t> across(4 * w), row(w), padded;
    const auto acrossRow = [&](std::size_t r) {
        for (; acrossRing.done <= r; ++acrossRing.done) {
            const std::size_t y = acrossRing.done;
            const std::uint8_t* from = plane + y * w * step;
            for (std::size_t x = 0; x < w; ++x, from += step) row[x] = *from;
            PadRow(row.data(), w, 1, padded);
            std::int32_t* out = across.data() + acrossRing.Slot(y);
            for (std::size_t x = 0; x < w; ++x) out[x] = 2 * padded[x + 1] - padded[x] - padded[x + 2];
        }
        return across.data() + acrossRing.Slot(r);
    };
    const std::vector<std::size_t> rows1 = MirroredRows(h, 1);

    // Stage 2: |KB * X|, at most 16 x 255: the rows' filters across three mirrored rows.
    Ring residualRing(4, w);
    std::vector<std::uint16_t> residual(4 * w);
    const auto residualRow = [&](std::size_t r) {
        for (; residualRing.done <= r; ++residualRing.done) {
            const std::size_t y = residualRing.done;
            // The row below first: computing it may move the ring on, never past the others.
            const std::int32_t* down = acrossRow(rows1[y + 2]);
            const std::int32_t *up = acrossRow(rows1[y]), *mid = acrossRow(y);
            std::uint16_t* out = residual.data() + residualRing.Slot(y);
            for (std::size_t x = 0; x < w; ++x)
                out[x] = static_cast<std::uint16_t>(std::abs(2 * mid[x] - up[x] - down[x]));
        }
        return residual.data() + residualRing.Slot(r);
    };

    // Stage 3, per row: the 3x3 sum s of |KB * X| (0 marks a flat point, elsewhere the inverse
    // is 1 / (s / 9)), then the sliding sum of 15 inverses and the count of flat points beside it.
    constexpr std::size_t kRowSlots = 2 * kRadius + 2;
    Ring sumRing(kRowSlots, w);
    std::vector<float> rowSums(kRowSlots * w);
    std::vector<std::uint8_t> rowFlats(kRowSlots * w);
    std::vector<std::uint32_t> threeRows(w), padded3;
    std::vector<float> inverse(w), paddedInverse;
    std::vector<std::uint8_t> flat(w), paddedFlat;
    const auto sumRow = [&](std::size_t r) {
        for (; sumRing.done <= r; ++sumRing.done) {
            const std::size_t y = sumRing.done;
            const std::uint16_t* down = residualRow(rows1[y + 2]);
            const std::uint16_t *up = residualRow(rows1[y]), *mid = residualRow(y);
            {
                std::uint32_t* __restrict three = threeRows.data();
                for (std::size_t x = 0; x < w; ++x) three[x] = std::uint32_t{up[x]} + mid[x] + down[x];
            }
            PadRow(threeRows.data(), w, 1, padded3);
            {
                // Byte stores may alias anything: restrict-qualified pointers keep these loops
                // vectorised.
                const std::uint32_t* __restrict p3 = padded3.data();
                float* __restrict inv = inverse.data();
                std::uint8_t* __restrict isFlat = flat.data();
                for (std::size_t x = 0; x < w; ++x) {
                    const std::uint32_t sum = p3[x] + p3[x + 1] + p3[x + 2];
                    inv[x] = sum == 0 ? 0.f : 9.f / static_cast<float>(sum);
                }
                for (std::size_t x = 0; x < w; ++x) isFlat[x] = p3[x] + p3[x + 1] + p3[x + 2] == 0;
            }
            PadRow(inverse.data(), w, kRadius, paddedInverse);
            PadRow(flat.data(), w, kRadius, paddedFlat);
            const float* __restrict pi = paddedInverse.data();
            const std::uint8_t* __restrict pf = paddedFlat.data();
            float* __restrict sums = rowSums.data() + sumRing.Slot(y);
            std::uint8_t* __restrict counts = rowFlats.data() + sumRing.Slot(y);
            // The flat counts apart from the float sums, whose additions are a chain.
            unsigned flats = 0;
            for (std::size_t k = 0; k < 2 * kRadius; ++k) flats += pf[k];
            for (std::size_t x = 0; x < w; ++x) {
                flats += pf[x + 2 * kRadius];
                counts[x] = static_cast<std::uint8_t>(flats);
                flats -= pf[x];
            }
            static_assert(2 * kRadius + 1 == 15);
            WindowSums15(pi, w, sums);
        }
        return sumRing.Slot(r);
    };

    // Stage 4, down the columns: the window's 15 row sums; any flat point in it makes the pixel wet.
    const std::vector<std::size_t> rows = MirroredRows(h, kRadius);
    std::vector<double> sum(w, 0.0);
    std::vector<std::uint32_t> flats(w, 0);
    std::vector<float> out(w);
    // Adds row r's sums to the window, or takes them out.
    const auto add = [&](std::size_t r, bool in) {
        const std::size_t slot = sumRow(r);
        const float* __restrict s = rowSums.data() + slot;
        const std::uint8_t* __restrict f = rowFlats.data() + slot;
        double* __restrict total = sum.data();
        std::uint32_t* __restrict count = flats.data();
        if (in) {
            for (std::size_t x = 0; x < w; ++x) total[x] += s[x];
            for (std::size_t x = 0; x < w; ++x) count[x] += f[x];
        } else {
            for (std::size_t x = 0; x < w; ++x) total[x] -= s[x];
            for (std::size_t x = 0; x < w; ++x) count[x] -= f[x];
        }
    };
    for (std::size_t k = 0; k < 2 * kRadius; ++k) add(rows[k], true);
    for (std::size_t y = 0; y < h; ++y) {
        add(rows[y + 2 * kRadius], true);
        {
            const double* __restrict total = sum.data();
            const std::uint32_t* __restrict count = flats.data();
            float* __restrict o = out.data();
            // Two plain loops, which vectorise where a select between a sum and kWet does not.
            for (std::size_t x = 0; x < w; ++x) o[x] = static_cast<float>(total[x] * (1.0 / kWindow));
            for (std::size_t x = 0; x < w; ++x) o[x] = count[x] ? stc::kWet : o[x];
        }
        emit(y, out.data());
        add(rows[y], false);
    }
}

}  // namespace

void HillCosts(const std::uint8_t* plane, std::uint32_t width, std::uint32_t height, unsigned step, float* costs) {
    HillRows(plane, width, height, step, [&](std::size_t y, const float* out) {
        float* row = costs + y * width * step;
        for (std::size_t x = 0; x < width; ++x) row[x * step] = out[x];
    });
}

void HillCostsHalf(const std::uint8_t* plane, std::uint32_t width, std::uint32_t height, unsigned step,
                   std::uint16_t* costs) {
    std::vector<std::uint16_t> halves(width);
    HillRows(plane, width, height, step, [&](std::size_t y, const float* out) {
        half::FromFloats(out, halves.data(), width);
        std::copy(halves.begin(), halves.end(), costs + y * width);
    });
}

}  // namespace mirel
