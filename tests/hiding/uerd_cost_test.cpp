// UERD costs against the formula of Guo, Ni, Su, Tang, Shi (IEEE TIFS 2015), worked out the slow
// way in double precision:
//     rho(b, m) = q(m) / (D(b) + 0.25 * sum of D over the 8 blocks around b),
//     D(b) = sum over the AC modes k of |c(b, k)| q(k),
// with blocks past the edge taken to be the nearest edge block, and wet (infinite) where the
// denominator is 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "costs/uerd_cost.h"

namespace {

constexpr std::size_t kBlock = 64;

struct Component {
    std::size_t width = 0, height = 0;  // in blocks
    std::vector<std::int16_t> coefficients;
    std::int16_t& At(std::size_t bx, std::size_t by, std::size_t k) { return coefficients[(by * width + bx) * kBlock + k]; }
};

std::vector<std::uint16_t> Quant(std::uint32_t seed) {
    std::vector<std::uint16_t> q(kBlock);
    for (std::size_t k = 0; k < kBlock; ++k) q[k] = static_cast<std::uint16_t>(1 + (seed * 7 + k * 13) % 60);
    return q;
}

std::uint32_t NextRandom(std::uint32_t& x) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    return x;
}

// Mostly small coefficients, many of them 0, and a flat (all-zero) patch of blocks.
Component Random(std::size_t width, std::size_t height, std::uint32_t seed) {
    Component c{width, height, std::vector<std::int16_t>(width * height * kBlock)};
    for (auto& x : c.coefficients) {
        const std::uint32_t r = NextRandom(seed);
        x = r % 3 == 0 ? static_cast<std::int16_t>(static_cast<int>(r >> 8) % 41 - 20) : 0;
    }
    for (std::size_t by = 0; by < height; ++by)
        for (std::size_t bx = 0; bx < width; ++bx)
            if (bx >= width / 2 && by >= height / 2 && width > 3 && height > 3)
                for (std::size_t k = 1; k < kBlock; ++k) c.At(bx, by, k) = 0;
    return c;
}

std::vector<double> DirectCosts(const Component& c, const std::vector<std::uint16_t>& q) {
    const auto energy = [&](long bx, long by) {
        bx = std::clamp<long>(bx, 0, static_cast<long>(c.width) - 1);
        by = std::clamp<long>(by, 0, static_cast<long>(c.height) - 1);
        double d = 0;
        for (std::size_t k = 1; k < kBlock; ++k)
            d += std::abs(c.coefficients[(static_cast<std::size_t>(by) * c.width + static_cast<std::size_t>(bx)) * kBlock + k]) *
                 static_cast<double>(q[k]);
        return d;
    };
    std::vector<double> costs(c.width * c.height * kBlock, INFINITY);
    for (long by = 0; by < static_cast<long>(c.height); ++by)
        for (long bx = 0; bx < static_cast<long>(c.width); ++bx) {
            double around = 0;
            for (long dy = -1; dy <= 1; ++dy)
                for (long dx = -1; dx <= 1; ++dx)
                    if (dx || dy) around += energy(bx + dx, by + dy);
            const double denominator = energy(bx, by) + 0.25 * around;
            for (std::size_t m = 1; m < kBlock; ++m)
                if (denominator > 0)
                    costs[(static_cast<std::size_t>(by) * c.width + static_cast<std::size_t>(bx)) * kBlock + m] =
                        q[m] / denominator;
        }
    return costs;
}

std::vector<float> Costs(const Component& c, const std::vector<std::uint16_t>& q) {
    std::vector<float> inverse(c.width * c.height);
    mirel::UerdInverseEnergies(c.coefficients.data(), c.width, c.height, q.data(), inverse.data());
    std::vector<float> costs(c.width * c.height * kBlock, INFINITY);
    for (std::size_t b = 0; b < inverse.size(); ++b)
        for (std::size_t m = 1; m < kBlock; ++m) costs[b * kBlock + m] = mirel::UerdCost(q[m], inverse[b]);
    return costs;
}

TEST(UerdCost, MatchesTheFormulaWithEdgeBlocksRepeatedAndWetFlatAreas) {
    const struct {
        std::size_t width, height;
        std::uint32_t seed;
    } cases[] = {{1, 1, 1}, {1, 5, 2}, {6, 1, 3}, {4, 3, 4}, {9, 7, 5}, {16, 16, 6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        const Component component = Random(c.width, c.height, c.seed);
        const std::vector<std::uint16_t> q = Quant(c.seed);
        const std::vector<double> expected = DirectCosts(component, q);
        const std::vector<float> got = Costs(component, q);
        std::size_t wet = 0;
        for (std::size_t i = 0; i < got.size(); ++i) {
            if (i % kBlock == 0) continue;  // DC terms have no cost here
            if (std::isinf(expected[i])) {
                ASSERT_TRUE(std::isinf(got[i])) << "coefficient " << i;
                ++wet;
            } else {
                ASSERT_NEAR(got[i], expected[i], 1e-5 * expected[i]) << "coefficient " << i;
            }
        }
        if (c.width > 3 && c.height > 3) {
            EXPECT_GT(wet, 0u) << "the flat patch's inner blocks are wet";
        }
    }
}

// Worked by hand: a lone block is its own neighbour all round, so its denominator is
// D + 0.25 x 8 D = 3 D; in a 3 x 3 grid whose centre alone has energy E, the centre's is E and
// every other block's 0.25 E; in a 5 x 5 grid with energy in one corner, blocks two away are wet.
TEST(UerdCost, HandWorkedCases) {
    const std::vector<std::uint16_t> q = Quant(9);
    Component lone{1, 1, std::vector<std::int16_t>(kBlock)};
    lone.At(0, 0, 5) = -3, lone.At(0, 0, 20) = 2;
    const double d = 3.0 * q[5] + 2.0 * q[20];
    std::vector<float> costs = Costs(lone, q);
    EXPECT_NEAR(costs[7], q[7] / (3 * d), 1e-6 * q[7] / d);

    Component grid{3, 3, std::vector<std::int16_t>(9 * kBlock)};
    grid.At(1, 1, 1) = 4;
    const double e = 4.0 * q[1];
    costs = Costs(grid, q);
    EXPECT_NEAR(costs[(1 * 3 + 1) * kBlock + 2], q[2] / e, 1e-6 * q[2] / e);
    for (const std::size_t b : {0u, 1u, 2u, 3u, 5u, 6u, 7u, 8u})
        EXPECT_NEAR(costs[b * kBlock + 2], q[2] / (0.25 * e), 1e-6 * q[2] / e) << "block " << b;

    Component corner{5, 5, std::vector<std::int16_t>(25 * kBlock)};
    corner.At(0, 0, 9) = 1;
    costs = Costs(corner, q);
    for (std::size_t by = 0; by < 5; ++by)
        for (std::size_t bx = 0; bx < 5; ++bx)
            EXPECT_EQ(std::isinf(costs[(by * 5 + bx) * kBlock + 3]), bx > 1 || by > 1) << bx << "," << by;
}

// The DC term is no part of a block's energy, and coarser modes cost more in proportion.
TEST(UerdCost, IgnoresTheDcTermAndScalesWithTheQuantisationStep) {
    const std::vector<std::uint16_t> q = Quant(11);
    Component c = Random(5, 4, 12);
    const std::vector<float> before = Costs(c, q);
    for (std::size_t b = 0; b < 20; ++b) c.coefficients[b * kBlock] = static_cast<std::int16_t>(100 + b);
    EXPECT_EQ(Costs(c, q), before);
    for (std::size_t b = 0; b < 20; ++b) {
        if (std::isinf(before[b * kBlock + 1])) continue;  // a wet block
        for (std::size_t m = 2; m < kBlock; ++m)
            ASSERT_NEAR(before[b * kBlock + m] / before[b * kBlock + 1], static_cast<double>(q[m]) / q[1], 1e-5);
    }
}

// In bands of block rows, as the threads share a component, the costs are the same to the bit.
TEST(UerdCost, BandsGiveTheWholeComponentsResults) {
    const std::vector<std::uint16_t> q = Quant(13);
    const Component c = Random(11, 37, 14);
    std::vector<float> whole(c.width * c.height), banded(whole.size()), energy(whole.size());
    mirel::UerdInverseEnergies(c.coefficients.data(), c.width, c.height, q.data(), whole.data());
    for (std::size_t band = 0; band * 5 < c.height; ++band)
        mirel::UerdEnergies(c.coefficients.data(), c.width, band * 5, std::min(c.height, band * 5 + 5), q.data(),
                            energy.data());
    for (std::size_t band = 0; band * 5 < c.height; ++band)
        mirel::UerdInverse(energy.data(), c.width, c.height, band * 5, std::min(c.height, band * 5 + 5), banded.data());
    EXPECT_EQ(banded, whole);
}

}  // namespace
