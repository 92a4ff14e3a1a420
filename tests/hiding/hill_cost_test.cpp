// HILL costs against the formula computed the slow way, window by window, on pictures small
// enough that the mirrored edges reach across them, and with flat patches that must come out wet.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "hiding/hill_cost.h"
#include "hiding/stc.h"
#include "runtime/half_float.h"
#include "simd/x86/kernels.h"
#include "vexaro/cpu_features.h"

namespace {

long Mirror(long i, long n) {
    const long period = 2 * n;
    i %= period;
    if (i < 0) i += period;
    return i < n ? i : period - 1 - i;
}

// rho = L15 * (1 / (L3 * |KB * X|)), every window summed directly; wet where L3 * |KB * X| is 0
// anywhere in the 15x15 window.
std::vector<float> DirectHill(const std::vector<std::uint8_t>& plane, long w, long h) {
    const auto at = [&](long x, long y) { return static_cast<long>(plane[Mirror(y, h) * w + Mirror(x, w)]); };
    static const long kb[3][3] = {{-1, 2, -1}, {2, -4, 2}, {-1, 2, -1}};
    std::vector<long> residual(static_cast<std::size_t>(w * h));
    for (long y = 0; y < h; ++y)
        for (long x = 0; x < w; ++x) {
            long r = 0;
            for (long dy = -1; dy <= 1; ++dy)
                for (long dx = -1; dx <= 1; ++dx) r += kb[dy + 1][dx + 1] * at(x + dx, y + dy);
            residual[static_cast<std::size_t>(y * w + x)] = std::labs(r);
        }
    std::vector<double> inverse(residual.size());
    for (long y = 0; y < h; ++y)
        for (long x = 0; x < w; ++x) {
            long s = 0;
            for (long dy = -1; dy <= 1; ++dy)
                for (long dx = -1; dx <= 1; ++dx) s += residual[static_cast<std::size_t>(Mirror(y + dy, h) * w + Mirror(x + dx, w))];
            inverse[static_cast<std::size_t>(y * w + x)] = s == 0 ? INFINITY : 9.0 / static_cast<double>(s);
        }
    std::vector<float> costs(residual.size());
    for (long y = 0; y < h; ++y)
        for (long x = 0; x < w; ++x) {
            double sum = 0;
            for (long dy = -7; dy <= 7; ++dy)
                for (long dx = -7; dx <= 7; ++dx) sum += inverse[static_cast<std::size_t>(Mirror(y + dy, h) * w + Mirror(x + dx, w))];
            costs[static_cast<std::size_t>(y * w + x)] = std::isinf(sum) ? mirel::stc::kWet : static_cast<float>(sum / 225);
        }
    return costs;
}

TEST(HillCost, MatchesTheFormulaWithMirroredEdgesAndWetFlatAreas) {
    struct Case {
        const char* what;
        long w, h;
        bool flatPatch;
        std::size_t wet;
    } cases[] = {
        {"wider than the window", 40, 33, false, 0},
        {"narrower than the window", 5, 21, false, 0},
        // Mirrored, a single row has no vertical detail: the high-pass residual vanishes.
        {"one row", 17, 1, false, 17},
        {"a single pixel", 1, 1, false, 1},
        // The residual's 3x3 sums vanish on x 12..27, y 10..27; everything within 7 is wet.
        {"flat patch", 48, 40, true, 30 * 32},
    };
    std::uint32_t seed = 99;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Three interleaved planes, so the stride is used; only plane 1 is costed.
        std::vector<std::uint8_t> rgb(static_cast<std::size_t>(c.w * c.h * 3));
        std::vector<std::uint8_t> plane(static_cast<std::size_t>(c.w * c.h));
        for (long i = 0; i < c.w * c.h; ++i) {
            seed ^= seed << 13, seed ^= seed >> 17, seed ^= seed << 5;
            const long x = i % c.w, y = i / c.w;
            long v = (x * 7 + y * 3) % 200 + static_cast<long>(seed % 40);
            if (c.flatPatch && x >= 10 && x < 30 && y >= 8 && y < 30) v = 77;
            plane[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v);
            rgb[static_cast<std::size_t>(3 * i + 1)] = static_cast<std::uint8_t>(v);
        }
        std::vector<float> costs(rgb.size(), -1.f);
        mirel::HillCosts(rgb.data() + 1, static_cast<std::uint32_t>(c.w), static_cast<std::uint32_t>(c.h), 3,
                         costs.data() + 1);
        // The half-float form: the same costs rounded, in a plane of their own.
        std::vector<std::uint16_t> halves(plane.size() + 1, 0xABCD);
        mirel::HillCostsHalf(rgb.data() + 1, static_cast<std::uint32_t>(c.w), static_cast<std::uint32_t>(c.h), 3,
                             halves.data());
        for (std::size_t k = 0; k < plane.size(); ++k)
            ASSERT_EQ(halves[k], mirel::half::FromFloatPortable(costs[3 * k + 1])) << "pixel " << k;
        EXPECT_EQ(halves.back(), 0xABCD) << "nothing past the plane";
        const std::vector<float> expected = DirectHill(plane, c.w, c.h);
        std::size_t wet = 0;
        for (long i = 0; i < c.w * c.h; ++i) {
            const auto k = static_cast<std::size_t>(i);
            ASSERT_EQ(costs[3 * k], -1.f) << "other planes untouched";
            const float got = costs[3 * k + 1];
            if (std::isinf(expected[k])) {
                ASSERT_TRUE(std::isinf(got)) << "pixel " << i;
                ++wet;
            } else {
                ASSERT_NEAR(got, expected[k], 1e-5 * expected[k]) << "pixel " << i;
            }
        }
        EXPECT_EQ(wet, c.wet);
    }
}

// The vector kernel of HILL's window sums adds each window's 15 inverses in the portable loop's
// order, so its sums are the same to the last bit: on values over many decades, where another
// order rounds differently, at every length around its vector widths, and it writes nothing
// past what it says it did.
TEST(HillCost, VectorWindowSumsAddInThePortableOrder) {
#if defined(__x86_64__)
    if (!vexaro::cpu::Available().avx) GTEST_SKIP() << "this processor has no AVX (or MIREL_SIMD says portable)";
    std::uint32_t seed = 7;
    std::vector<float> in(1000 + 14);
    for (auto& v : in) {
        seed ^= seed << 13, seed ^= seed >> 17, seed ^= seed << 5;
        v = std::ldexp(static_cast<float>(seed % 1000 + 1) / 997.f, static_cast<int>(seed >> 24) % 40 - 20);
    }
    std::vector<std::size_t> lengths(40);
    for (std::size_t n = 0; n < lengths.size(); ++n) lengths[n] = n;
    lengths.push_back(1000);
    for (const std::size_t n : lengths) {
        SCOPED_TRACE(n);
        std::vector<float> out(n + 1, -1.f);
        const std::size_t done = mirel::simd::x86::WindowSums15Avx(in.data(), n, out.data());
        EXPECT_EQ(done, n - n % 4);
        for (std::size_t x = 0; x < done; ++x) {
            float sum = in[x];
            for (std::size_t k = 1; k < 15; ++k) sum += in[x + k];
            ASSERT_EQ(out[x], sum) << "window " << x;
        }
        for (std::size_t x = done; x <= n; ++x) ASSERT_EQ(out[x], -1.f) << "written past " << done;
    }
#else
    GTEST_SKIP() << "no vector kernel on this architecture";
#endif
}

}  // namespace
