#include "hiding/hill_cost.h"

#include <algorithm>
#include <vector>

#include "hiding/stc.h"

namespace mirel {

namespace {

// 1 / (mean |residual|) where the residual is zero all around: far above any textured value
// (at most 9, since a non-zero mean of integer residuals is at least 1/9), so a 15x15 mean that
// holds one of them is above kFlatThreshold.
constexpr float kFlatReciprocal = 1e6f;
constexpr float kFlatThreshold = 1e3f;

// Mirrors an index into [0, n): -1 -> 0, -2 -> 1, n -> n - 1 (the edge sample repeats).
std::ptrdiff_t Mirror(std::ptrdiff_t i, std::ptrdiff_t n) {
    const std::ptrdiff_t period = 2 * n;
    i %= period;
    if (i < 0) i += period;
    return i < n ? i : period - 1 - i;
}

// out[y][x] = sum over k of taps[k] * in[y][x + k - r], mirrored at the left and right edges.
void FilterRows(const std::vector<float>& in, std::vector<float>& out, std::size_t width, std::size_t height,
                const float* taps, int r) {
    std::vector<float> row(width + 2 * static_cast<std::size_t>(r));
    for (std::size_t y = 0; y < height; ++y) {
        const float* src = in.data() + y * width;
        for (std::ptrdiff_t x = -r; x < static_cast<std::ptrdiff_t>(width) + r; ++x)
            row[static_cast<std::size_t>(x + r)] = src[Mirror(x, static_cast<std::ptrdiff_t>(width))];
        float* dst = out.data() + y * width;
        std::fill(dst, dst + width, 0.f);
        for (int k = 0; k <= 2 * r; ++k) {
            const float t = taps[k];
            const float* shifted = row.data() + k;
            for (std::size_t x = 0; x < width; ++x) dst[x] += t * shifted[x];
        }
    }
}

// The same down the columns.
void FilterColumns(const std::vector<float>& in, std::vector<float>& out, std::size_t width, std::size_t height,
                   const float* taps, int r) {
    for (std::size_t y = 0; y < height; ++y) {
        float* dst = out.data() + y * width;
        std::fill(dst, dst + width, 0.f);
        for (int k = 0; k <= 2 * r; ++k) {
            const auto from = static_cast<std::size_t>(
                Mirror(static_cast<std::ptrdiff_t>(y) + k - r, static_cast<std::ptrdiff_t>(height)));
            const float t = taps[k];
            const float* src = in.data() + from * width;
            for (std::size_t x = 0; x < width; ++x) dst[x] += t * src[x];
        }
    }
}

}  // namespace

void HillCosts(const std::uint8_t* plane, std::uint32_t width, std::uint32_t height, unsigned step, float* costs) {
    const std::size_t w = width, h = height, n = w * h;
    if (n == 0) return;
    std::vector<float> a(n), b(n);
    for (std::size_t i = 0; i < n; ++i) a[i] = plane[i * step];

    // |KB * X|: KB is the outer product of [-1 2 -1] with itself, up to its sign.
    static constexpr float kHighPass[3] = {-1.f, 2.f, -1.f};
    FilterRows(a, b, w, h, kHighPass, 1);
    FilterColumns(b, a, w, h, kHighPass, 1);
    for (float& v : a) v = v < 0 ? -v : v;

    static constexpr float kMean3[3] = {1.f / 3, 1.f / 3, 1.f / 3};
    FilterRows(a, b, w, h, kMean3, 1);
    FilterColumns(b, a, w, h, kMean3, 1);
    // Integer residuals make a mean of 0 or at least 1/9; below 1/18 it can only be 0.
    for (float& v : a) v = v < 1.f / 18 ? kFlatReciprocal : 1.f / v;

    float mean15[15];
    std::fill(std::begin(mean15), std::end(mean15), 1.f / 15);
    FilterRows(a, b, w, h, mean15, 7);
    FilterColumns(b, a, w, h, mean15, 7);
    for (std::size_t i = 0; i < n; ++i) costs[i * step] = a[i] > kFlatThreshold ? stc::kWet : a[i];
}

}  // namespace mirel
