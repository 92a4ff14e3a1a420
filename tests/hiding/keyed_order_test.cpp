// The key's order shared by the sealed forms: a permutation of the usable elements that the key
// alone decides, the same on any number of threads, and uniform.
#include <gtest/gtest.h>

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "coding/keyed_order.h"

namespace {

struct Elements {
    std::size_t count = 0;
    std::size_t skip = 7;  // every element e with e % skip == 3 is unusable
    bool Usable(std::size_t e) const { return e % skip != 3; }
};

std::array<std::uint8_t, 32> Key(std::uint32_t seed) {
    std::array<std::uint8_t, 32> key{};
    for (unsigned b = 0; b < 4; ++b) key[b] = static_cast<std::uint8_t>(seed >> (8 * b));
    key[31] = 0x5a;
    return key;
}

std::vector<std::uint32_t> Order(const Elements& elements, std::uint32_t seed, unsigned threads = 0) {
    const auto key = Key(seed);
    const auto records = mirel::InKeyedOrder<std::uint32_t>(
        elements, key.data(), [](std::size_t e) { return static_cast<std::uint32_t>(e); }, threads);
    return {records.begin(), records.end()};
}

// Pearson's statistic of observed counts against equal expectations.
double ChiSquare(const std::vector<double>& counts) {
    double total = 0;
    for (const double c : counts) total += c;
    const double expected = total / static_cast<double>(counts.size());
    double x = 0;
    for (const double c : counts) x += (c - expected) * (c - expected) / expected;
    return x;
}

TEST(KeyedOrder, IsAPermutationOfTheUsableElementsThatOnlyTheKeyDecides) {
    ASSERT_GE(sodium_init(), 0);
    // Several chunks of the counting and copy passes, and 64 buckets.
    const Elements elements{3 * mirel::keyed::kChunkElements + 12345};
    const std::vector<std::uint32_t> order = Order(elements, 1, 1);

    std::vector<std::uint32_t> usable;
    for (std::uint32_t e = 0; e < elements.count; ++e)
        if (elements.Usable(e)) usable.push_back(e);
    std::vector<std::uint32_t> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, usable);

    EXPECT_EQ(Order(elements, 1, 3), order) << "the order depends on the thread count";
    EXPECT_EQ(Order(elements, 1, 0), order);
    EXPECT_NE(Order(elements, 2), order);

    // Step by step, chunks and groups taken last first, as a shared list of steps may take them.
    const auto key = Key(1);
    mirel::KeyedOrder<Elements> steps(elements, key.data(), 1);
    for (std::size_t chunk = steps.Chunks(); chunk-- > 0;) steps.CountChunk(chunk);
    steps.Place();
    std::vector<std::uint32_t> stepwise(steps.Size());
    auto record = [](std::size_t e) { return static_cast<std::uint32_t>(e); };
    for (std::size_t chunk = steps.Chunks(); chunk-- > 0;) steps.CopyChunk(stepwise.data(), chunk, record);
    for (std::size_t group = steps.ShuffleGroups(); group-- > 0;) steps.ShuffleGroup(stepwise.data(), group);
    EXPECT_EQ(stepwise, order);

    // No trace of picture order: within buckets, neighbours in the order are as often
    // ascending as descending, and the first elements of the order come from all over.
    std::size_t ascending = 0;
    for (std::size_t i = 1; i < order.size(); ++i) ascending += order[i] > order[i - 1];
    EXPECT_NEAR(static_cast<double>(ascending) / static_cast<double>(order.size()), 0.5, 0.01);
    std::vector<double> where(16, 0);
    for (std::size_t i = 0; i < 16384; ++i) where[order[i] * 16 / elements.count] += 1;
    EXPECT_LT(ChiSquare(where), 37.7);  // 15 degrees of freedom, p = 0.001
}

TEST(KeyedOrder, IsUniformOverKeys) {
    ASSERT_GE(sodium_init(), 0);
    // Four usable elements of five: each of the 24 orders about as often as the others.
    std::map<std::vector<std::uint32_t>, double> seen;
    for (std::uint32_t seed = 0; seed < 24000; ++seed) seen[Order({5, 7}, seed)] += 1;
    ASSERT_EQ(seen.size(), 24u);
    std::vector<double> counts;
    for (const auto& [order, n] : seen) counts.push_back(n);
    EXPECT_LT(ChiSquare(counts), 49.7);  // 23 degrees of freedom, p = 0.001

    // Four buckets: where the first and the last element land is spread evenly over the order,
    // not bunched at the buckets' starts.
    const Elements elements{2 * mirel::keyed::kBucketElements + 1, 1u << 30};
    std::vector<double> where(10, 0);
    for (std::uint32_t seed = 0; seed < 300; ++seed) {
        const std::vector<std::uint32_t> order = Order(elements, seed);
        for (const std::uint32_t e : {0u, static_cast<std::uint32_t>(elements.count - 1)}) {
            const auto at = std::find(order.begin(), order.end(), e) - order.begin();
            where[static_cast<std::size_t>(at) * 10 / order.size()] += 1;
        }
    }
    EXPECT_LT(ChiSquare(where), 27.9);  // 9 degrees of freedom, p = 0.001
}

}  // namespace
