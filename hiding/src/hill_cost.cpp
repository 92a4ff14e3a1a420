#include "hiding/hill_cost.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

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
    padded.resize(width + 2 * static_cast<std::size_t>(r));
    for (std::size_t k = 0; k < padded.size(); ++k)
        padded[k] = row[Mirror(static_cast<std::ptrdiff_t>(k) - r, static_cast<std::ptrdiff_t>(width))];
}

}  // namespace

// Integer residuals and window sums keep every step exact up to the reciprocal, and the 15x15
// mean runs as sliding sums, so a pixel costs a few operations whatever the window.
void HillCosts(const std::uint8_t* plane, std::uint32_t width, std::uint32_t height, unsigned step, float* costs) {
    const std::size_t w = width, h = height, n = w * h;
    if (n == 0) return;

    // |KB * X|, at most 16 x 255.
    std::vector<std::uint16_t> residual(n);
    {
        std::vector<std::int32_t> across(n);  // [-1 2 -1] along the rows
        std::vector<std::int32_t> padded;
        std::vector<std::int32_t> row(w);
        for (std::size_t y = 0; y < h; ++y) {
            for (std::size_t x = 0; x < w; ++x) row[x] = plane[(y * w + x) * step];
            PadRow(row.data(), w, 1, padded);
            std::int32_t* out = across.data() + y * w;
            for (std::size_t x = 0; x < w; ++x) out[x] = 2 * padded[x + 1] - padded[x] - padded[x + 2];
        }
        const std::vector<std::size_t> rows = MirroredRows(h, 1);
        for (std::size_t y = 0; y < h; ++y) {
            const std::int32_t *up = across.data() + rows[y] * w, *mid = across.data() + y * w,
                               *down = across.data() + rows[y + 2] * w;
            std::uint16_t* out = residual.data() + y * w;
            for (std::size_t x = 0; x < w; ++x)
                out[x] = static_cast<std::uint16_t>(std::abs(2 * mid[x] - up[x] - down[x]));
        }
    }

    // The 3x3 sum s of |KB * X|: 0 marks a flat point; elsewhere 1 / (s / 9).
    std::vector<float> inverse(n);
    std::vector<std::uint8_t> flat(n);
    {
        std::vector<std::uint32_t> across(n);
        std::vector<std::uint16_t> padded;
        for (std::size_t y = 0; y < h; ++y) {
            PadRow(residual.data() + y * w, w, 1, padded);
            std::uint32_t* out = across.data() + y * w;
            for (std::size_t x = 0; x < w; ++x) out[x] = std::uint32_t{padded[x]} + padded[x + 1] + padded[x + 2];
        }
        const std::vector<std::size_t> rows = MirroredRows(h, 1);
        for (std::size_t y = 0; y < h; ++y) {
            const std::uint32_t *up = across.data() + rows[y] * w, *mid = across.data() + y * w,
                                *down = across.data() + rows[y + 2] * w;
            for (std::size_t x = 0; x < w; ++x) {
                const std::uint32_t s = up[x] + mid[x] + down[x];
                flat[y * w + x] = s == 0;
                inverse[y * w + x] = s == 0 ? 0.f : 9.f / static_cast<float>(s);
            }
        }
    }

    // The 15x15 mean of the inverses, as sliding sums along the rows and then down the columns;
    // any flat point in the window makes the pixel wet.
    constexpr int kRadius = 7;
    constexpr float kWindow = 15.f * 15.f;
    std::vector<float> rowSums(n);
    std::vector<std::uint8_t> rowFlats(n);
    {
        std::vector<float> padded;
        std::vector<std::uint8_t> paddedFlat;
        for (std::size_t y = 0; y < h; ++y) {
            PadRow(inverse.data() + y * w, w, kRadius, padded);
            PadRow(flat.data() + y * w, w, kRadius, paddedFlat);
            double sum = 0;
            unsigned flats = 0;
            for (std::size_t k = 0; k < 2 * kRadius; ++k) sum += padded[k], flats += paddedFlat[k];
            for (std::size_t x = 0; x < w; ++x) {
                sum += padded[x + 2 * kRadius], flats += paddedFlat[x + 2 * kRadius];
                rowSums[y * w + x] = static_cast<float>(sum);
                rowFlats[y * w + x] = static_cast<std::uint8_t>(flats);
                sum -= padded[x], flats -= paddedFlat[x];
            }
        }
    }
    inverse = {}, flat = {};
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
