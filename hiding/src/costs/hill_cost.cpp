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

constexpr int kRadius = 7;
constexpr float kWindow = 15.f * 15.f;
static_assert(2 * kRadius + 1 == 15);

// A ring of rows computed in order on demand: a stage's Row(r) computes every row up to r first.
// Asking for a row that has left the ring would be a fault in the stages below.
struct Ring {
    std::size_t slots, width, done = 0;
    explicit Ring(std::size_t s, std::size_t w) : slots(s), width(w) {}
    std::size_t Slot(std::size_t r) const { return (r % slots) * width; }
};

// Stage 1: [-1 2 -1] along plane row r; a residual row needs rows r - 1 .. r + 1.
class AcrossStage {
public:
    AcrossStage(const std::uint8_t* plane, std::size_t width, unsigned step)
        : plane_(plane), step_(step), ring_(4, width), across_(4 * width), row_(width) {}

    const std::int32_t* Row(std::size_t r) {
        const std::size_t w = ring_.width;
        for (; ring_.done <= r; ++ring_.done) {
            const std::size_t y = ring_.done;
            const std::uint8_t* from = plane_ + y * w * step_;
            for (std::size_t x = 0; x < w; ++x, from += step_) row_[x] = *from;
            PadRow(row_.data(), w, 1, padded_);
            std::int32_t* out = across_.data() + ring_.Slot(y);
            for (std::size_t x = 0; x < w; ++x) out[x] = 2 * padded_[x + 1] - padded_[x] - padded_[x + 2];
        }
        return across_.data() + ring_.Slot(r);
    }

private:
    const std::uint8_t* plane_;
    unsigned step_;
    Ring ring_;
    std::vector<std::int32_t> across_, row_, padded_;
};

// Stage 2: |KB * X|, at most 16 x 255: the rows' filters across three mirrored rows.
class ResidualStage {
public:
    ResidualStage(AcrossStage& across, const std::vector<std::size_t>& rows1, std::size_t width)
        : across_(across), rows1_(rows1), ring_(4, width), residual_(4 * width) {}

    const std::uint16_t* Row(std::size_t r) {
        const std::size_t w = ring_.width;
        for (; ring_.done <= r; ++ring_.done) {
            const std::size_t y = ring_.done;
            // The row below first: computing it may move the ring on, never past the others.
            const std::int32_t* down = across_.Row(rows1_[y + 2]);
            const std::int32_t *up = across_.Row(rows1_[y]), *mid = across_.Row(y);
            std::uint16_t* out = residual_.data() + ring_.Slot(y);
            for (std::size_t x = 0; x < w; ++x)
                out[x] = static_cast<std::uint16_t>(std::abs(2 * mid[x] - up[x] - down[x]));
        }
        return residual_.data() + ring_.Slot(r);
    }

private:
    AcrossStage& across_;
    const std::vector<std::size_t>& rows1_;
    Ring ring_;
    std::vector<std::uint16_t> residual_;
};

// Stage 3, per row: the 3x3 sum s of |KB * X| (0 marks a flat point, elsewhere the inverse
// is 1 / (s / 9)), then the sliding sum of 15 inverses and the count of flat points beside it.
class SumStage {
public:
    static constexpr std::size_t kRowSlots = 2 * kRadius + 2;

    SumStage(ResidualStage& residual, const std::vector<std::size_t>& rows1, std::size_t width)
        : residual_(residual), rows1_(rows1), ring_(kRowSlots, width), rowSums_(kRowSlots * width),
          rowFlats_(kRowSlots * width), threeRows_(width), inverse_(width), flat_(width) {}

    // The slot of row r in Sums() and Flats().
    std::size_t Row(std::size_t r) {
        for (; ring_.done <= r; ++ring_.done) {
            const std::size_t y = ring_.done;
            InversesOf(y);
            WindowOf(ring_.Slot(y));
        }
        return ring_.Slot(r);
    }
    const float* Sums(std::size_t slot) const { return rowSums_.data() + slot; }
    const std::uint8_t* Flats(std::size_t slot) const { return rowFlats_.data() + slot; }

private:
    // The inverse of each 3x3 sum of row y and whether it is flat, into inverse_ and flat_.
    void InversesOf(std::size_t y) {
        const std::size_t w = ring_.width;
        const std::uint16_t* down = residual_.Row(rows1_[y + 2]);
        const std::uint16_t *up = residual_.Row(rows1_[y]), *mid = residual_.Row(y);
        {
            std::uint32_t* __restrict three = threeRows_.data();
            for (std::size_t x = 0; x < w; ++x) three[x] = std::uint32_t{up[x]} + mid[x] + down[x];
        }
        PadRow(threeRows_.data(), w, 1, padded3_);
        // Byte stores may alias anything: restrict-qualified pointers keep these loops vectorised.
        const std::uint32_t* __restrict p3 = padded3_.data();
        float* __restrict inv = inverse_.data();
        std::uint8_t* __restrict isFlat = flat_.data();
        for (std::size_t x = 0; x < w; ++x) {
            const std::uint32_t sum = p3[x] + p3[x + 1] + p3[x + 2];
            inv[x] = sum == 0 ? 0.f : 9.f / static_cast<float>(sum);
        }
        for (std::size_t x = 0; x < w; ++x) isFlat[x] = p3[x] + p3[x + 1] + p3[x + 2] == 0;
    }

    // The 15 inverses and the flat points along the row, into the ring's slot.
    void WindowOf(std::size_t slot) {
        const std::size_t w = ring_.width;
        PadRow(inverse_.data(), w, kRadius, paddedInverse_);
        PadRow(flat_.data(), w, kRadius, paddedFlat_);
        const float* __restrict pi = paddedInverse_.data();
        const std::uint8_t* __restrict pf = paddedFlat_.data();
        float* __restrict sums = rowSums_.data() + slot;
        std::uint8_t* __restrict counts = rowFlats_.data() + slot;
        // The flat counts apart from the float sums, whose additions are a chain.
        unsigned flats = 0;
        for (std::size_t k = 0; k < 2 * kRadius; ++k) flats += pf[k];
        for (std::size_t x = 0; x < w; ++x) {
            flats += pf[x + 2 * kRadius];
            counts[x] = static_cast<std::uint8_t>(flats);
            flats -= pf[x];
        }
        WindowSums15(pi, w, sums);
    }

    ResidualStage& residual_;
    const std::vector<std::size_t>& rows1_;
    Ring ring_;
    std::vector<float> rowSums_;
    std::vector<std::uint8_t> rowFlats_;
    std::vector<std::uint32_t> threeRows_, padded3_;
    std::vector<float> inverse_, paddedInverse_;
    std::vector<std::uint8_t> flat_, paddedFlat_;
};

// Stage 4, down the columns: the window's 15 row sums; any flat point in it makes the pixel wet.
class ColumnWindow {
public:
    ColumnWindow(SumStage& rows, std::size_t width)
        : rows_(rows), width_(width), sum_(width, 0.0), flats_(width, 0), out_(width) {}

    // Adds row r's sums to the window.
    void Add(std::size_t r) {
        const std::size_t w = width_, slot = rows_.Row(r);
        const float* __restrict s = rows_.Sums(slot);
        const std::uint8_t* __restrict f = rows_.Flats(slot);
        double* __restrict total = sum_.data();
        std::uint32_t* __restrict count = flats_.data();
        for (std::size_t x = 0; x < w; ++x) total[x] += s[x];
        for (std::size_t x = 0; x < w; ++x) count[x] += f[x];
    }

    // Takes row r's sums out of the window.
    void Remove(std::size_t r) {
        const std::size_t w = width_, slot = rows_.Row(r);
        const float* __restrict s = rows_.Sums(slot);
        const std::uint8_t* __restrict f = rows_.Flats(slot);
        double* __restrict total = sum_.data();
        std::uint32_t* __restrict count = flats_.data();
        for (std::size_t x = 0; x < w; ++x) total[x] -= s[x];
        for (std::size_t x = 0; x < w; ++x) count[x] -= f[x];
    }

    // The costs of the window's middle row.
    const float* Costs() {
        const std::size_t w = width_;
        const double* __restrict total = sum_.data();
        const std::uint32_t* __restrict count = flats_.data();
        float* __restrict o = out_.data();
        // Two plain loops, which vectorise where a select between a sum and kWet does not.
        for (std::size_t x = 0; x < w; ++x) o[x] = static_cast<float>(total[x] * (1.0 / kWindow));
        for (std::size_t x = 0; x < w; ++x) o[x] = count[x] ? stc::kWet : o[x];
        return out_.data();
    }

private:
    SumStage& rows_;
    std::size_t width_;
    std::vector<double> sum_;
    std::vector<std::uint32_t> flats_;
    std::vector<float> out_;
};

// emit(y, costs) for every row y in order, the row's costs in a float array.
template <typename Emit>
void HillRows(const std::uint8_t* plane, std::uint32_t width, std::uint32_t height, unsigned step, Emit emit) {
    const std::size_t w = width, h = height;
    if (w == 0 || h == 0) return;
    const std::vector<std::size_t> rows1 = MirroredRows(h, 1);
    AcrossStage across(plane, w, step);
    ResidualStage residual(across, rows1, w);
    SumStage sums(residual, rows1, w);
    ColumnWindow window(sums, w);

    const std::vector<std::size_t> rows = MirroredRows(h, kRadius);
    for (std::size_t k = 0; k < 2 * kRadius; ++k) window.Add(rows[k]);
    for (std::size_t y = 0; y < h; ++y) {
        window.Add(rows[y + 2 * kRadius]);
        emit(y, window.Costs());
        window.Remove(rows[y]);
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
