// Half floats for the per-sample costs of big pictures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "runtime/half_float.h"

namespace {

// Half floats: the processor's conversions and the portable one agree, every half goes to a
// float and back unchanged, and rounding is to nearest with ties to even, saturating to
// infinity past the largest half.
TEST(HalfFloat, ConversionsAgreeAndRoundToNearestEven) {
    using namespace mirel::half;
    std::vector<float> floats;
    for (std::uint32_t h = 0; h < 65536; ++h) {
        const float f = ToFloat(static_cast<std::uint16_t>(h));
        if (std::isnan(f)) continue;
        ASSERT_EQ(FromFloatPortable(f), h) << "half " << h;
        // Neighbours and midpoints of every half, where rounding decides.
        floats.push_back(f);
        floats.push_back(std::nextafter(f, INFINITY));
        floats.push_back(std::nextafter(f, -INFINITY));
        if (h + 1 < 65536 && Finite(static_cast<std::uint16_t>(h)) && (h & 0x7FFF) != 0x7BFF)
            floats.push_back((f + ToFloat(static_cast<std::uint16_t>(h + 1))) / 2);
    }
    std::vector<std::uint16_t> fast(floats.size());
    FromFloats(floats.data(), fast.data(), floats.size());
    for (std::size_t i = 0; i < floats.size(); ++i) ASSERT_EQ(fast[i], FromFloatPortable(floats[i])) << floats[i];

    struct Case {
        float in;
        std::uint16_t out;
    };
    const Case cases[] = {{1.f, 0x3C00},           {1.f + 1.f / 2048, 0x3C00},  {1.f + 3.f / 2048, 0x3C02},
                          {65504.f, 0x7BFF},       {65519.f, 0x7BFF},           {65520.f, 0x7C00},
                          {1e9f, 0x7C00},          {INFINITY, 0x7C00},          {5.9604645e-8f, 0x0001},
                          {2.9802322e-8f, 0x0000}, {2.9802326e-8f, 0x0001},     {6.1035156e-5f, 0x0400},
                          {-2.f, 0xC000},          {0.f, 0x0000}};
    for (const Case& c : cases) EXPECT_EQ(FromFloatPortable(c.in), c.out) << c.in;

    std::vector<std::uint16_t> all(65536);
    for (std::uint32_t h = 0; h < 65536; ++h) all[h] = static_cast<std::uint16_t>(h);
    std::vector<float> back(all.size());
    ToFloats(all.data(), back.data(), all.size());
    for (std::uint32_t h = 0; h < 65536; ++h) {
        const float f = ToFloat(static_cast<std::uint16_t>(h));
        if (std::isnan(f)) {
            EXPECT_TRUE(std::isnan(back[h]));
        } else {
            ASSERT_EQ(back[h], f) << "half " << h;
        }
    }
}

}  // namespace
