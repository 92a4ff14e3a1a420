#include <gtest/gtest.h>

#include <vector>

#include "vexaro/vexaro.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(FlipRows, ReversesRowOrderInPlace) {
    struct Case {
        std::uint32_t rows;
        Bytes before, after;  // rows of 2 bytes
    };
    const Case cases[] = {
        {0, {}, {}},
        {1, {1, 2}, {1, 2}},
        {2, {1, 2, 3, 4}, {3, 4, 1, 2}},
        {3, {1, 2, 3, 4, 5, 6}, {5, 6, 3, 4, 1, 2}},  // the middle row stays
        {4, {1, 2, 3, 4, 5, 6, 7, 8}, {7, 8, 5, 6, 3, 4, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows);
        Bytes buffer = c.before;
        buffer.push_back(0xEE);  // a byte past the rows must stay untouched
        EXPECT_TRUE(PicFlipRows(buffer.data(), 2, c.rows));
        EXPECT_EQ(PicGetLastError(), 0);
        EXPECT_EQ(buffer.back(), 0xEE);
        buffer.pop_back();
        EXPECT_EQ(buffer, c.after);
    }
}

TEST(SwapRedBlue, ExchangesFirstAndThirdByteAndUndoesItself) {
    Bytes rgb = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0xEE};
    const Bytes original = rgb;
    EXPECT_TRUE(PicSwapRedBlue(rgb.data(), 2, 2));
    EXPECT_EQ(rgb, (Bytes{3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10, 0xEE}));
    EXPECT_TRUE(PicSwapRedBlue(rgb.data(), 2, 2));
    EXPECT_EQ(rgb, original);
}

// Wide rows go sixteen pixels at a time where the processor allows: every count around those
// steps swaps each pixel once and nothing past the last.
TEST(SwapRedBlue, EveryRowLengthAroundTheWideSteps) {
    for (std::uint32_t width : {1u, 5u, 15u, 16u, 17u, 31u, 32u, 33u, 47u, 48u, 49u, 100u, 6000u}) {
        SCOPED_TRACE(width);
        Bytes rgb(std::size_t{width} * 3 * 2 + 1);
        for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(i * 13 + i / 251);
        const Bytes original = rgb;
        ASSERT_TRUE(PicSwapRedBlue(rgb.data(), width, 2));
        for (std::size_t p = 0; p < std::size_t{width} * 2; ++p) {
            ASSERT_EQ(rgb[3 * p], original[3 * p + 2]) << p;
            ASSERT_EQ(rgb[3 * p + 1], original[3 * p + 1]) << p;
            ASSERT_EQ(rgb[3 * p + 2], original[3 * p]) << p;
        }
        EXPECT_EQ(rgb.back(), original.back());
    }
}

TEST(RgbToGray, TruncatesTheWeightedSum) {
    const struct {
        std::uint8_t r, g, b, gray;
    } cases[] = {
        {255, 255, 255, 255}, {10, 20, 30, 18}, {0, 0, 0, 0}, {255, 0, 0, 76}, {0, 255, 0, 149}, {0, 0, 255, 29},
        {1, 1, 1, 1}, {100, 150, 200, 140},
        // The double sum falls just below some grey levels and truncation takes it down: an
        // integer or rounded formula would give 23 and 254 here.
        {23, 23, 23, 22}, {254, 254, 254, 253},
    };
    Bytes rgb, gray(std::size(cases), 0xEE);
    for (const auto& c : cases) rgb.insert(rgb.end(), {c.r, c.g, c.b});
    // One row of all cases, then the same as a column: rows advance by width x 3 and width.
    EXPECT_TRUE(PicRGBToGray(rgb.data(), static_cast<std::uint32_t>(std::size(cases)), 1, gray.data()));
    for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(gray[i], cases[i].gray) << i;
    Bytes column(std::size(cases), 0xEE);
    EXPECT_TRUE(PicRGBToGray(rgb.data(), 1, static_cast<std::uint32_t>(std::size(cases)), column.data()));
    EXPECT_EQ(column, gray);
}

TEST(PixelHelpers, MissingBuffersAreInvalidParameters) {
    std::uint8_t buffer[6] = {};
    EXPECT_TRUE(PicFlipRows(buffer, 3, 2));
    EXPECT_FALSE(PicFlipRows(nullptr, 3, 2));
    EXPECT_EQ(PicGetLastError(), 5);
    EXPECT_TRUE(PicSwapRedBlue(buffer, 1, 2));
    EXPECT_EQ(PicGetLastError(), 0);
    EXPECT_FALSE(PicSwapRedBlue(nullptr, 1, 2));
    EXPECT_EQ(PicGetLastError(), 5);
    EXPECT_FALSE(PicRGBToGray(nullptr, 1, 1, buffer));
    EXPECT_EQ(PicGetLastError(), 5);
    EXPECT_FALSE(PicRGBToGray(buffer, 1, 1, nullptr));
    EXPECT_EQ(PicGetLastError(), 5);
}

}  // namespace
