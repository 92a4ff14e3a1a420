#include "hiding/hill_cost.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

#include "big_buffer.h"
#include "hiding/stc.h"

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

}  // namespace

// Integer residuals and window sums keep every step exact up to the reciprocal, and the 15x15
// mean runs as sliding sums, so a pixel costs a few operations whatever the window. Whole planes
// are kept only where a later row needs an earlier one, and are never cleared: every entry is
// written before it is read.
void HillCosts(const std::uint8_t* plane, std::uint32_t width, std::uint32_t height, unsigned step, float* costs) {
    const std::size_t w = width, h = height, n = w * h;
    if (n == 0) return;

    // |KB * X|, at most 16 x 255: [-1 2 -1] along each of three mirrored rows, then across them.
    BigBuffer<std::uint16_t> residual(n);
    {
        const std::vector<std::size_t> rows = MirroredRows(h, 1);
        std::vector<std::int32_t> row(w), padded;
        std::array<std::vector<std::int32_t>, 3> across;
        for (auto& a : across) a.resize(w);
        const auto filterRow = [&](std::size_t y, std::vector<std::int32_t>& out) {
            for (std::size_t x = 0; x < w; ++x) row[x] = plane[(y * w + x) * step];
            PadRow(row.data(), w, 1, padded);
            for (std::size_t x = 0; x < w; ++x) out[x] = 2 * padded[x + 1] - padded[x] - padded[x + 2];
        };
        for (std::size_t y = 0; y < h; ++y) {
            for (std::size_t k = 0; k < 3; ++k) filterRow(rows[y + k], across[k]);
            std::uint16_t* out = residual.data() + y * w;
            for (std::size_t x = 0; x < w; ++x)
                out[x] = static_cast<std::uint16_t>(std::abs(2 * across[1][x] - across[0][x] - across[2][x]));
        }
    }

    // Per row: the 3x3 sum s of |KB * X| (0 marks a flat point, elsewhere the inverse is
    // 1 / (s / 9)), then the sliding sum of 15 inverses and the count of flat points beside it.
    constexpr int kRadius = 7;
    constexpr float kWindow = 15.f * 15.f;
    BigBuffer<float> rowSums(n);
    BigBuffer<std::uint8_t> rowFlats(n);
    {
        const std::vector<std::size_t> rows = MirroredRows(h, 1);
        std::vector<std::uint32_t> threeRows(w);
        std::vector<std::uint32_t> padded3;
        std::vector<float> inverse(w), paddedInverse;
        std::vector<std::uint8_t> flat(w), paddedFlat;
        for (std::size_t y = 0; y < h; ++y) {
            const std::uint16_t *up = residual.data() + rows[y] * w, *mid = residual.data() + y * w,
                                *down = residual.data() + rows[y + 2] * w;
            for (std::size_t x = 0; x < w; ++x) threeRows[x] = std::uint32_t{up[x]} + mid[x] + down[x];
            PadRow(threeRows.data(), w, 1, padded3);
            for (std::size_t x = 0; x < w; ++x) {
                const std::uint32_t sum = padded3[x] + padded3[x + 1] + padded3[x + 2];
                flat[x] = sum == 0;
                inverse[x] = sum == 0 ? 0.f : 9.f / static_cast<float>(sum);
            }
            PadRow(inverse.data(), w, kRadius, paddedInverse);
            PadRow(flat.data(), w, kRadius, paddedFlat);
            double sum = 0;
            unsigned flats = 0;
            for (std::size_t k = 0; k < 2 * kRadius; ++k) sum += paddedInverse[k], flats += paddedFlat[k];
            float* sums = rowSums.data() + y * w;
            std::uint8_t* counts = rowFlats.data() + y * w;
            for (std::size_t x = 0; x < w; ++x) {
                sum += paddedInverse[x + 2 * kRadius], flats += paddedFlat[x + 2 * kRadius];
                sums[x] = static_cast<float>(sum);
                counts[x] = static_cast<std::uint8_t>(flats);
                sum -= paddedInverse[x], flats -= paddedFlat[x];
            }
        }
    }

    // Down the columns: the window's 15 row sums; any flat point in it makes the pixel wet.
    const std::vector<std::size_t> rows = MirroredRows(h, kRadius);
    std::vector<double> sum(w, 0.0);
    std::vector<std::uint32_t> flats(w, 0);
    const auto add = [&](std::size_t row) {
        const float* s = rowSums.data() + row * w;
        const std::uint8_t* f = rowFlats.data() + row * w;
        for (std::size_t x = 0; x < w; ++x) sum[x] += s[x], flats[x] += f[x];
    };
    const auto remove = [&](std::size_t row) {
        const float* s = rowSums.data() + row * w;
        const std::uint8_t* f = rowFlats.data() + row * w;
        for (std::size_t x = 0; x < w; ++x) sum[x] -= s[x], flats[x] -= f[x];
    };
    for (std::size_t k = 0; k < 2 * kRadius; ++k) add(rows[k]);
    for (std::size_t y = 0; y < h; ++y) {
        add(rows[y + 2 * kRadius]);
        for (std::size_t x = 0; x < w; ++x)
            costs[(y * w + x) * step] = flats[x] ? stc::kWet : static_cast<float>(sum[x] / kWindow);
        remove(rows[y]);
    }
}

}  // namespace mirel
