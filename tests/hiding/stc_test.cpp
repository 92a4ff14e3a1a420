// Syndrome-trellis codes: what is embedded comes back, the cost is the least any stego vector
// with that syndrome has, wet elements stay, and impossible messages are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "hiding/stc.h"
#include "vexaro/cpu_features.h"

namespace {

using Bits = std::vector<std::uint8_t>;
using mirel::stc::kWet;

struct Random {
    std::uint64_t x;
    std::uint64_t Next() {
        x ^= x >> 12, x ^= x << 25, x ^= x >> 27;
        return x * 0x2545F4914F6CDD1Dull;
    }
    Bits BitsOf(std::size_t n) {
        Bits bits(n);
        for (auto& b : bits) b = Next() >> 63;
        return bits;
    }
    std::vector<float> Costs(std::size_t n) {
        std::vector<float> costs(n);
        for (auto& c : costs) c = static_cast<float>(Next() >> 40) / static_cast<float>(1 << 24) + 0.01f;
        return costs;
    }
};

double CostOf(const Bits& cover, const Bits& stego, const std::vector<float>& costs) {
    double total = 0;
    for (std::size_t j = 0; j < cover.size(); ++j)
        if ((cover[j] & 1) != stego[j]) total += costs[j];
    return total;
}

Bits Extracted(const Bits& stego, std::size_t m, int h) {
    Bits message;
    mirel::stc::Extract(stego, m, h, message);
    return message;
}

TEST(Stc, RoundTripsAcrossShapesAndHeights) {
    struct Case {
        std::size_t n, m;
        int h;
    };
    // Rates from one bit per element to one in a thousand; widths that do not divide evenly;
    // messages shorter than the constraint height; the smallest and largest heights.
    const Case cases[] = {{64, 64, 7},  {1000, 1, 7},   {1000, 3, 10}, {997, 101, 7}, {5000, 5, 12},
                          {4096, 512, 1}, {4096, 512, 2}, {4096, 512, 3}, {3000, 1000, 8}, {20000, 2000, 9}};
    Random random{42};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "n=" << c.n << " m=" << c.m << " h=" << c.h);
        const Bits cover = random.BitsOf(c.n), message = random.BitsOf(c.m);
        Bits stego;
        ASSERT_TRUE(mirel::stc::Embed(cover, random.Costs(c.n), message, c.h, stego));
        ASSERT_EQ(stego.size(), c.n);
        EXPECT_EQ(Extracted(stego, c.m, c.h), message);
    }
}

// Every stego vector of a tiny cover tried: the code's answer costs no more than the best one
// with the same syndrome, give or take the rounding of costs to the trellis's units. A cover
// this small is its own scale sample: its cheapest cost is 128 units, so each rounding is at
// most cheapest / 256.
TEST(Stc, FindsTheCheapestStegoVector) {
    struct Case {
        std::size_t n, m;
        int h;
    };
    const Case cases[] = {{12, 3, 2}, {12, 4, 3}, {14, 7, 3}, {13, 5, 4}, {10, 10, 2}, {15, 2, 7}, {11, 4, 1}};
    Random random{7};
    for (const Case& c : cases) {
        for (int trial = 0; trial < 8; ++trial) {
            SCOPED_TRACE(testing::Message() << "n=" << c.n << " m=" << c.m << " h=" << c.h << " trial " << trial);
            const Bits cover = random.BitsOf(c.n), message = random.BitsOf(c.m);
            std::vector<float> costs = random.Costs(c.n);
            if (trial % 2) costs[random.Next() % c.n] = kWet;
            double best = INFINITY;
            for (std::uint32_t y = 0; y < (1u << c.n); ++y) {
                Bits stego(c.n);
                for (std::size_t j = 0; j < c.n; ++j) stego[j] = (y >> j) & 1;
                if (Extracted(stego, c.m, c.h) == message) best = std::min(best, CostOf(cover, stego, costs));
            }
            Bits stego;
            const bool embedded = mirel::stc::Embed(cover, costs, message, c.h, stego);
            ASSERT_EQ(embedded, std::isfinite(best));
            if (!embedded) continue;
            EXPECT_EQ(Extracted(stego, c.m, c.h), message);
            float cheapest = INFINITY;
            for (const float cost : costs) cheapest = std::min(cheapest, cost);
            const double found = CostOf(cover, stego, costs);
            EXPECT_GE(found, best - 1e-9);
            EXPECT_LE(found, best + static_cast<double>(c.n) * cheapest / 128);
        }
    }
}

// Costs reach the trellis as 16-bit units scaled to the cover's cheap costs: whatever their
// magnitude or spread, the message goes in and comes out, wet elements stay, and where cheap
// elements are a million times cheaper than the rest (far past the units' range) only cheap
// ones change.
TEST(Stc, EmbedsWhateverTheScaleOfTheCosts) {
    Random random{17};
    const std::size_t n = 20000, m = 1250;
    struct Case {
        const char* name;
        float (*cost)(Random&, std::size_t);
    };
    const Case cases[] = {
        {"all zero", [](Random&, std::size_t) { return 0.f; }},
        {"tiny", [](Random& r, std::size_t) { return 1e-30f * static_cast<float>(1 + r.Next() % 100); }},
        {"subnormal", [](Random& r, std::size_t) { return 1e-44f * static_cast<float>(1 + r.Next() % 4); }},
        {"huge", [](Random& r, std::size_t) { return 1e30f * static_cast<float>(1 + r.Next() % 100); }},
        {"twenty decades", [](Random& r, std::size_t) { return std::exp(static_cast<float>(r.Next() % 4600) / 100 - 23); }},
        {"zero or one", [](Random& r, std::size_t) { return static_cast<float>(r.Next() % 2); }},
        {"cheap half", [](Random&, std::size_t j) { return j % 2 ? 1e3f : 1e-3f; }},
        {"mostly wet", [](Random& r, std::size_t j) { return j % 7 ? kWet : static_cast<float>(r.Next() % 1000); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bits cover = random.BitsOf(n), message = random.BitsOf(m);
        std::vector<float> costs(n);
        for (std::size_t j = 0; j < n; ++j) costs[j] = c.cost(random, j);
        Bits stego;
        ASSERT_TRUE(mirel::stc::Embed(cover, costs, message, 7, stego));
        EXPECT_EQ(Extracted(stego, m, 7), message);
        std::size_t changedDear = 0, changedWet = 0;
        for (std::size_t j = 0; j < n; ++j) {
            changedWet += std::isinf(costs[j]) && stego[j] != cover[j];
            changedDear += costs[j] == 1e3f && stego[j] != cover[j];
        }
        EXPECT_EQ(changedWet, 0u);
        EXPECT_EQ(changedDear, 0u);
    }
}

TEST(Stc, NeverChangesWetElements) {
    Random random{3};
    const std::size_t n = 6000, m = 600;
    const Bits cover = random.BitsOf(n), message = random.BitsOf(m);
    std::vector<float> costs = random.Costs(n);
    // A wet run over four blocks (the band of h = 8 spans it) and scattered wet elements.
    for (std::size_t j = 1000; j < 1040; ++j) costs[j] = kWet;
    for (std::size_t j = 0; j < n; j += 3) costs[j] = kWet;
    Bits stego;
    ASSERT_TRUE(mirel::stc::Embed(cover, costs, message, 8, stego));
    EXPECT_EQ(Extracted(stego, m, 8), message);
    for (std::size_t j = 0; j < n; ++j)
        if (std::isinf(costs[j])) {
            ASSERT_EQ(stego[j], cover[j]) << "wet element " << j;
        }
}

// The vector kernels must find the very path the portable one finds, ties included: equal costs
// (small integers tie often), costs over ten decades (capped units, saturated sums), wet runs and
// scattered wet elements, rates from 1 to 1/500, every height a vector kernel has its own code
// for, and a message the wet cover cannot carry.
TEST(Stc, KernelsGiveTheSameStegoBits) {
    using mirel::stc::Kernel;
    std::vector<Kernel> kernels;
    for (const Kernel k : {Kernel::Avx2, Kernel::Avx512})
        if (mirel::stc::KernelAvailable(k)) kernels.push_back(k);
    if (kernels.empty()) GTEST_SKIP() << "this processor has only the portable kernel";
    Random random{21};
    struct Case {
        std::size_t n, m;
    };
    const Case shapes[] = {{300, 300}, {5000, 10}, {4999, 2500}, {20000, 40}, {2048, 700}};
    for (int h = 3; h <= 9; ++h) {
        for (const Case& c : shapes) {
            for (int variant = 0; variant < 4; ++variant) {
                SCOPED_TRACE(testing::Message() << "h=" << h << " n=" << c.n << " m=" << c.m << " variant " << variant);
                const Bits cover = random.BitsOf(c.n), message = random.BitsOf(c.m);
                std::vector<float> costs = random.Costs(c.n);
                if (variant >= 1)
                    for (auto& cost : costs) cost = static_cast<float>(random.Next() % 3);
                if (variant == 3)  // ten decades: many costs hit the units' cap and sums saturate
                    for (auto& cost : costs) cost = std::exp(static_cast<float>(random.Next() % 2300) / 100 - 11.5f);
                if (variant >= 2) {
                    for (std::size_t j = 0; j < c.n; j += 5) costs[j] = kWet;
                    std::fill(costs.begin() + static_cast<std::ptrdiff_t>(c.n / 3),
                              costs.begin() + static_cast<std::ptrdiff_t>(c.n / 3 + c.n / 10), kWet);
                }
                Bits portable;
                const bool embedded = mirel::stc::EmbedWith(Kernel::Portable, cover, costs, message, h, portable);
                if (embedded) {
                    EXPECT_EQ(Extracted(portable, c.m, h), message);
                }
                for (const Kernel k : kernels) {
                    Bits stego;
                    EXPECT_EQ(mirel::stc::EmbedWith(k, cover, costs, message, h, stego), embedded);
                    EXPECT_EQ(stego, portable) << "kernel " << static_cast<int>(k);
                }
            }
        }
    }
}

// Embed runs what the shared processor probe allows and no more, so MIREL_SIMD=portable (ctest
// runs this suite under it too) leaves the portable kernel alone. The AVX-512 kernel leans on
// AVX2 code for the heights it has no code of its own for.
TEST(Stc, KernelsFollowTheProcessorProbe) {
    using mirel::stc::Kernel;
    const vexaro::cpu::Features& cpu = vexaro::cpu::Available();
    EXPECT_TRUE(mirel::stc::KernelAvailable(Kernel::Portable));
    EXPECT_EQ(mirel::stc::KernelAvailable(Kernel::Avx2), cpu.avx2);
    EXPECT_EQ(mirel::stc::KernelAvailable(Kernel::Avx512), cpu.avx512f && cpu.avx512bw && cpu.avx2);
}

TEST(Stc, RefusesWhatCannotBeEmbedded) {
    Random random{5};
    const Bits cover = random.BitsOf(100);
    const std::vector<float> costs = random.Costs(100);
    Bits stego{1, 2, 3};
    EXPECT_FALSE(mirel::stc::Embed(cover, costs, random.BitsOf(101), 7, stego)) << "longer than the cover";
    EXPECT_TRUE(stego.empty());
    EXPECT_FALSE(mirel::stc::Embed(cover, std::vector<float>(99, 1.f), random.BitsOf(10), 7, stego)) << "costs short";
    EXPECT_FALSE(mirel::stc::Embed(cover, costs, random.BitsOf(10), 0, stego)) << "height 0";
    EXPECT_FALSE(mirel::stc::Embed(cover, costs, random.BitsOf(10), 13, stego)) << "height 13";
    std::vector<float> bad = costs;
    bad[4] = NAN;
    EXPECT_FALSE(mirel::stc::Embed(cover, bad, random.BitsOf(10), 7, stego)) << "NaN cost";
    bad[4] = -1;
    EXPECT_FALSE(mirel::stc::Embed(cover, bad, random.BitsOf(10), 7, stego)) << "negative cost";

    // All wet: only the cover's own syndrome can be carried.
    const std::vector<float> wet(100, kWet);
    const Bits own = Extracted(cover, 10, 7);
    Bits other = own;
    other[9] ^= 1;
    EXPECT_FALSE(mirel::stc::Embed(cover, wet, other, 7, stego));
    ASSERT_TRUE(mirel::stc::Embed(cover, wet, own, 7, stego));
    EXPECT_EQ(stego, cover);

    EXPECT_TRUE(Extracted(cover, 101, 7).empty());
}

// At half a bit per element with equal costs, a random cover needs about one change per four
// message bits (the bound is 0.11 changes per element; plain LSB needs 0.25). A faulty
// submatrix or trellis costs far more.
TEST(Stc, ChangesFewElementsPerMessageBit) {
    Random random{11};
    const std::size_t n = 40000, m = 20000;
    const Bits cover = random.BitsOf(n), message = random.BitsOf(m);
    Bits stego;
    ASSERT_TRUE(mirel::stc::Embed(cover, std::vector<float>(n, 1.f), message, 7, stego));
    const double changes = CostOf(cover, stego, std::vector<float>(n, 1.f));
    EXPECT_LT(changes / static_cast<double>(m), 0.27);
    EXPECT_GT(changes / static_cast<double>(m), 0.22);
}

TEST(Stc, SegmentsRoundTripAndDoNotDependOnThreads) {
    Random random{9};
    const std::size_t n = 100003, m = 12345;
    const Bits cover = random.BitsOf(n), message = random.BitsOf(m);
    const std::vector<float> costs = random.Costs(n);
    Bits one, four, back;
    ASSERT_TRUE(mirel::stc::EmbedInSegments(cover, costs, message, 7, 8192, 1, one));
    ASSERT_TRUE(mirel::stc::EmbedInSegments(cover, costs, message, 7, 8192, 4, four));
    EXPECT_EQ(one, four);
    mirel::stc::ExtractFromSegments(one, m, 7, 8192, back);
    EXPECT_EQ(back, message);
    EXPECT_EQ(mirel::stc::SegmentCount(n, 8192), 13u);
    // A wet segment that cannot carry its share fails the whole embedding.
    std::vector<float> wet = costs;
    std::fill(wet.begin() + 50000, wet.begin() + 60000, kWet);
    EXPECT_FALSE(mirel::stc::EmbedInSegments(cover, wet, message, 7, 8192, 2, one));
    EXPECT_TRUE(one.empty());
}

}  // namespace
