#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "vexaro/vexaro.h"

namespace {

struct Rgb {
    std::uint8_t r, g, b;
};

using Palette = std::array<PicRGBQuad, 256>;

// A palette filled with a pattern no quantizer writes, to see which entries were touched.
Palette SentinelPalette() {
    Palette palette;
    palette.fill(PicRGBQuad{0xA5, 0xA5, 0xA5, 0xA5});
    return palette;
}

bool IsSentinel(const PicRGBQuad& q) { return q.blue == 0xA5 && q.green == 0xA5 && q.red == 0xA5 && q.reserved == 0xA5; }

std::vector<std::uint8_t> Pixels(const std::vector<Rgb>& colours) {
    std::vector<std::uint8_t> rgb;
    for (const Rgb& c : colours) rgb.insert(rgb.end(), {c.r, c.g, c.b});
    return rgb;
}

struct Result {
    bool ok = false;
    PicError error = -1;
    std::vector<std::uint8_t> indices;
    Palette palette = SentinelPalette();
};

Result Quantize(const std::vector<std::uint8_t>& rgb, std::uint32_t width, std::uint32_t height, int colours) {
    Result result;
    result.indices.assign(std::size_t{width} * height, 0xEE);
    result.ok = PicQuantizeRGB(rgb.data(), result.indices.data(), width, height, colours, result.palette.data());
    result.error = PicGetLastError();
    return result;
}

void ExpectEntry(const PicRGBQuad& q, int red, int green, int blue, const char* what) {
    EXPECT_EQ(q.red, red) << what;
    EXPECT_EQ(q.green, green) << what;
    EXPECT_EQ(q.blue, blue) << what;
    EXPECT_EQ(q.reserved, 0xA5) << what << ": the reserved byte is not written";
}

// Entries from `built` up to `asked` are black, those after `asked` untouched.
void ExpectTail(const Palette& palette, int built, int asked) {
    for (int p = built; p < asked; ++p) ExpectEntry(palette[p], 0, 0, 0, "unused requested entry");
    for (int p = asked; p < 256; ++p) EXPECT_TRUE(IsSentinel(palette[p])) << "entry " << p << " was written";
}

// A picture with many colours: a smooth gradient with deterministic noise on top.
std::vector<std::uint8_t> BusyPicture(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> rgb;
    std::uint32_t seed = 12345;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            seed = seed * 1103515245u + 12345u;
            const int noise = static_cast<int>((seed >> 16) % 41) - 20;
            auto channel = [&](int v) { return static_cast<std::uint8_t>(std::clamp(v + noise, 0, 255)); };
            rgb.push_back(channel(static_cast<int>(x * 255 / width)));
            rgb.push_back(channel(static_cast<int>(y * 255 / height)));
            rgb.push_back(channel(static_cast<int>((x + y) * 127 / (width + height))));
        }
    }
    return rgb;
}

TEST(Quantize, MissingBufferIsAnInvalidParameterAndTouchesNothing) {
    std::vector<std::uint8_t> rgb = Pixels({{1, 2, 3}, {4, 5, 6}});
    std::vector<std::uint8_t> indices(2, 0xEE);
    Palette palette = SentinelPalette();
    const struct {
        const std::uint8_t* rgb;
        std::uint8_t* indices;
        PicRGBQuad* palette;
    } cases[] = {
        {nullptr, indices.data(), palette.data()},
        {rgb.data(), nullptr, palette.data()},
        {rgb.data(), indices.data(), nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(PicQuantizeRGB(c.rgb, c.indices, 2, 1, 16, c.palette));
        EXPECT_EQ(PicGetLastError(), kPicInvalidParameter);
    }
    EXPECT_EQ(indices, std::vector<std::uint8_t>(2, 0xEE));
    for (const PicRGBQuad& q : palette) EXPECT_TRUE(IsSentinel(q));
}

TEST(Quantize, FewCellsGetTheRoundedMeanOfEachCellHighestCellFirst) {
    // Three occupied 8x8x8 cells, five colours asked: no folding. The tree is walked with the
    // higher child digit first, so the cell with the higher red/green/blue bits comes first.
    //   cell (200..207, 8..15, 100..103): (200,8,100) (203,9,101) (207,15,103)
    //       red (610 + 1) / 3 = 203, green (32 + 1) / 3 = 11, blue (304 + 1) / 3 = 101
    //   cell (16..23, 240..247, 40..47):  (16,240,40) (17,241,41)
    //       red (33 + 1) / 2 = 17, green (481 + 1) / 2 = 241, blue (81 + 1) / 2 = 41
    //   cell (0..7, 0..7, 0..7):          (0,0,1)
    // Top digits (red bit 7, green bit 7, blue bit 7): 4, 2 and 0, so the order is as listed.
    const auto rgb = Pixels({{16, 240, 40}, {0, 0, 1}, {200, 8, 100}, {203, 9, 101}, {17, 241, 41}, {207, 15, 103}});
    const Result result = Quantize(rgb, 3, 2, 5);
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.error, 0);
    ExpectEntry(result.palette[0], 203, 11, 101, "first cell");
    ExpectEntry(result.palette[1], 17, 241, 41, "second cell");
    ExpectEntry(result.palette[2], 0, 0, 1, "third cell");
    ExpectTail(result.palette, 3, 5);
    for (std::uint8_t index : result.indices) EXPECT_LT(index, 3);
}

TEST(Quantize, UniformPictureGetsOneColourAndIndexZero) {
    const std::vector<std::uint8_t> rgb = Pixels(std::vector<Rgb>(7 * 5, Rgb{93, 180, 7}));
    const Result result = Quantize(rgb, 7, 5, 16);
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.indices, std::vector<std::uint8_t>(35, 0));
    ExpectEntry(result.palette[0], 93, 180, 7, "the one colour");
    ExpectTail(result.palette, 1, 16);
}

TEST(Quantize, WhiteIsIndexZeroAndBlackIndexOne) {
    const std::vector<Rgb> colours = {{0, 0, 0}, {255, 255, 255}, {255, 255, 255}, {0, 0, 0},
                                      {0, 0, 0}, {0, 0, 0},       {255, 255, 255}, {0, 0, 0}};
    const Result result = Quantize(Pixels(colours), 4, 2, 2);
    ASSERT_TRUE(result.ok);
    ExpectEntry(result.palette[0], 255, 255, 255, "white");
    ExpectEntry(result.palette[1], 0, 0, 0, "black");
    const std::vector<std::uint8_t> expected = {1, 0, 0, 1, 1, 1, 0, 1};
    EXPECT_EQ(result.indices, expected);
}

TEST(Quantize, ColourCountIsClampedTo1Through256) {
    // 20 x 20 pixels over 400 different cells, so 256 colours need folding too.
    std::vector<std::uint8_t> rgb;
    for (int i = 0; i < 400; ++i) {
        rgb.push_back(static_cast<std::uint8_t>((i % 8) * 32 + 3));
        rgb.push_back(static_cast<std::uint8_t>((i / 8 % 8) * 32 + 5));
        rgb.push_back(static_cast<std::uint8_t>((i / 64) * 32 + 1));
    }
    const struct {
        int asked, same;
    } cases[] = {{0, 1}, {-7, 1}, {300, 256}, {257, 256}};
    for (const auto& c : cases) {
        const Result asked = Quantize(rgb, 20, 20, c.asked);
        const Result same = Quantize(rgb, 20, 20, c.same);
        ASSERT_TRUE(asked.ok) << c.asked;
        EXPECT_EQ(asked.indices, same.indices) << c.asked;
        for (int p = 0; p < 256; ++p) {
            EXPECT_EQ(std::memcmp(&asked.palette[p], &same.palette[p], 4), 0) << c.asked << " entry " << p;
        }
    }
    // One colour: the rounded mean of the whole picture, every index 0.
    // red:   (i % 8) * 32 + 3 over 400 values: 50 of each residue, sum 50 * 32 * 28 + 1200 = 46000,
    //        (46000 + 200) / 400 = 115
    // green: i / 8 runs 0..49, eight pixels each; its residues mod 8 sum to 6 * 28 + 0 + 1 = 169,
    //        so 32 * 169 * 8 + 5 * 400 = 45264, (45264 + 200) / 400 = 113
    // blue:  i / 64 is 0..5 for 64 each and 6 for 16: 32 * 64 * 15 + 32 * 16 * 6 + 400 = 34192,
    //        (34192 + 200) / 400 = 85
    const Result one = Quantize(rgb, 20, 20, 0);
    EXPECT_EQ(one.indices, std::vector<std::uint8_t>(400, 0));
    ExpectEntry(one.palette[0], 115, 113, 85, "mean of the picture");
    ExpectTail(one.palette, 1, 1);
    // 256 of 400 cells: all 256 entries are built and written.
    const Result full = Quantize(rgb, 20, 20, 300);
    for (int p = 0; p < 256; ++p) EXPECT_FALSE(IsSentinel(full.palette[p])) << p;
}

TEST(Quantize, NoPixelMovesMoreThan20BeforeItsCellIsLookedUp) {
    // Black 100 x 100 with an 8 x 8 block of gray 100, then ten white rows. The gray folds into
    // the black branch, leaving a palette of near black (6400 + 5000) / 10000 = 1 and white.
    // Gray plus at most 20 is 120, whose cell (centre 124) is nearer 1 than 255: every gray pixel
    // stays dark although each one's error (99 and more) would, unlimited, push its neighbour
    // past the midpoint.
    const std::uint32_t width = 100, height = 110;
    std::vector<Rgb> colours(std::size_t{width} * height, Rgb{0, 0, 0});
    for (std::uint32_t y = 40; y < 48; ++y)
        for (std::uint32_t x = 40; x < 48; ++x) colours[y * width + x] = Rgb{100, 100, 100};
    for (std::uint32_t i = 100 * width; i < colours.size(); ++i) colours[i] = Rgb{255, 255, 255};
    const Result result = Quantize(Pixels(colours), width, height, 2);
    ASSERT_TRUE(result.ok);
    int dark = -1;
    for (int p = 0; p < 2; ++p)
        if (result.palette[p].red == 1) dark = p;
    ASSERT_NE(dark, -1);
    ExpectEntry(result.palette[dark], 1, 1, 1, "near black");
    ExpectEntry(result.palette[1 - dark], 255, 255, 255, "white");
    for (std::uint32_t y = 40; y < 48; ++y)
        for (std::uint32_t x = 40; x < 48; ++x) EXPECT_EQ(result.indices[y * width + x], dark) << x << "," << y;
}

TEST(Quantize, EmptyPictureSucceedsWithBlackRequestedEntries) {
    const struct {
        std::uint32_t width, height;
    } cases[] = {{0, 0}, {0, 5}, {5, 0}, {0, 0xFFFFFFFFu}, {0xFFFFFFFFu, 0}};
    for (const auto& c : cases) {
        std::uint8_t rgb[3] = {9, 9, 9};
        std::uint8_t index = 0xEE;
        Palette palette = SentinelPalette();
        EXPECT_TRUE(PicQuantizeRGB(rgb, &index, c.width, c.height, 8, palette.data())) << c.width << "x" << c.height;
        EXPECT_EQ(PicGetLastError(), 0);
        EXPECT_EQ(index, 0xEE);
        ExpectTail(palette, 0, 8);
    }
}

TEST(Quantize, SizesBeyondAnyPictureAreRefused) {
    std::uint8_t rgb[3] = {};
    std::uint8_t index = 0;
    Palette palette = SentinelPalette();
    const struct {
        std::uint32_t width, height;
    } cases[] = {{0xFFFFFFFFu, 0xFFFFFFFFu}, {65536, 65536}, {0x80000000u, 1}};
    for (const auto& c : cases) {
        EXPECT_FALSE(PicQuantizeRGB(rgb, &index, c.width, c.height, 8, palette.data())) << c.width << "x" << c.height;
        EXPECT_EQ(PicGetLastError(), kPicOutOfMemory);
    }
}

TEST(Quantize, WorkedExampleThreeByTwo) {
    // Row 0: A (248,0,0)  K (0,0,0)    W (255,255,255)
    // Row 1: C (255,0,4)  B (254,2,0)  R (244,0,0)         three colours asked
    //
    // Cells (octal level-5 index, pixels): K 00000 (1), R 44440 (1), A B C 44444 (3), W 77777 (1).
    // Heap in index order [K1 R1 ABC3 W1]; building it moves nothing (K 1 <= R 1).
    // Reduction, n = 4 > 3:
    //   K climbs: each empty ancestor takes its place with key 1 and stays on top, until the
    //     empty root takes it (root count 1, key 6) and sinks: heap [R1 W1 ABC3 root6].
    //   R: its parent 4444 is empty and takes its place (count 1 = R, key 4):
    //     heap [W1 4444:4 ABC3 root6].
    //   W climbs likewise up to 7; the root is not empty: the last entry (root) replaces the top,
    //     n = 3; root count 2 = K + W. Heap [ABC3 4444:4 root6], done.
    // Palette, children 7..0 before the node: root -> 4 -> 44 -> 444 -> 4444 -> its child 4 (ABC)
    //   then 4444 itself (R), then the root (K + W):
    //   0: ABC: red (757 + 1) / 3 = 252, green (2 + 1) / 3 = 1, blue (4 + 1) / 3 = 1
    //   1: R (244,0,0)
    //   2: K + W: (255 + 1) / 2 = 128 -> (128,128,128)
    // Mapping (shift = (above + left) >> 1, cache by the cell centre (v & 0xF8) + 4):
    //   y0 x0 A: (248,0,0), centre (252,4,4): d0 = 0+9+9 = 18, d1 = 64+16+16 = 96 -> 0
    //            (A itself is nearer entry 1: 16 against 18). error (-4,-1,-1)
    //   y0 x1 K: shift (-2,-1,-1) -> (0,0,0), centre (4,4,4): d0 = 61522, d1 = 57632,
    //            d2 = 46128 -> 2. error -128 limited to -20
    //   y0 x2 W: shift -10 -> (245,245,245), centre 244: d0 = 118162, d1 = 119072, d2 = 40368 -> 2.
    //            error 117 limited to 20
    //   y1 x2 R: shift (20 + 0) >> 1 = 10 -> (254,10,10), centre (252,12,12): d0 = 242, d1 = 352 -> 0.
    //            error (2,9,9)
    //   y1 x1 B: sum (-20+2, -20+9, -20+9) = (-18,-11,-11), shift (-9,-6,-6) -> (245,0,0),
    //            centre (244,4,4): d0 = 82, d1 = 32, d2 = 44208 -> 1. error (1,0,0)
    //   y1 x0 C: sum (-4+1, -1, -1), shift (-2,-1,-1) -> (253,0,3), cell of A: cached 0
    const auto rgb = Pixels({{248, 0, 0}, {0, 0, 0}, {255, 255, 255}, {255, 0, 4}, {254, 2, 0}, {244, 0, 0}});
    const Result result = Quantize(rgb, 3, 2, 3);
    ASSERT_TRUE(result.ok);
    ExpectEntry(result.palette[0], 252, 1, 1, "entry 0");
    ExpectEntry(result.palette[1], 244, 0, 0, "entry 1");
    ExpectEntry(result.palette[2], 128, 128, 128, "entry 2");
    ExpectTail(result.palette, 3, 3);
    const std::vector<std::uint8_t> expected = {0, 2, 2, 0, 1, 0};
    EXPECT_EQ(result.indices, expected);
}

TEST(Quantize, HeapTiesDecideWhichBranchIsFolded) {
    struct Expected {
        std::vector<Rgb> row;
        int colours;
        std::vector<Rgb> palette;
        std::vector<std::uint8_t> indices;
    };
    const Expected cases[] = {
        // The right child is taken only when strictly smaller.
        // One pixel each: X (0,0,0) 00000, Y1 (0,0,240) 11110, Y2 (0,0,248) 11111,
        // Z1 (240,0,0) 44440, Z2 (248,0,0) 44444; four colours asked. All keys are 1.
        //   X climbs to the root (its ancestors stop at once: 1 <= 1); the root (key 5) sinks,
        //     taking the left child on each tie: heap [Y1 Z1 Y2 root Z2].
        //   Y1: parent 1111 (key 2) sinks past Z1 (left of a tie), then Z2 (right, strictly
        //     smaller than root): heap [Z1 Z2 Y2 root 1111].
        //   Z1: parent 4444 (key 2) sinks past Z2 and stops above 1111 (2 <= 2):
        //     heap [Z2 4444 Y2 root 1111].
        //   Z2: parent occupied, n = 4: the Z pair is folded, the Y pair is not. (Taking the
        //     right child on a tie would have folded the Y pair instead.)
        // Palette: 4444 (Z1+Z2: (488 + 1) / 2 = 244), Y2 (digit 1 of 1111), 1111 itself (Y1),
        // root (X). Mapping, one row left to right:
        //   X: centre (4,4,4) -> 3 (48). Y1: centre (4,4,244): entries 1 and 2 both 48, the lower
        //   index wins -> 1, error (0,0,-8). Y2: shift -4 -> (0,0,244), same cell -> 1, error -4.
        //   Z1: shift -2 on blue clamps to 0; centre (244,4,4) -> 0 (32), error (-4,0,0).
        //   Z2: shift -2 -> (246,0,0), same cell -> 0.
        {{{0, 0, 0}, {0, 0, 240}, {0, 0, 248}, {240, 0, 0}, {248, 0, 0}},
         4,
         {{244, 0, 0}, {0, 0, 248}, {0, 0, 240}, {0, 0, 0}},
         {3, 1, 1, 0, 0}},
        // A moving entry stops at a child with an equal key.
        // W (255,255,255) 77777, G (0,240,0) 22220, V (255,255,240) 77776, R (240,0,0) 44440
        // twice; two colours asked. Heap in index order [G1 R2 V1 W1]; building it: R sinks
        // below W, G stays (1 <= 1): [G1 W1 V1 R2]. (Moving on ties would put W on top.)
        //   G climbs (ties with W, V: it stays), the root takes it, key 5, sinks: [W1 R2 V1 root5].
        //   W: parent 7777 (key 2) sinks below V (right, strictly smaller): [V1 R2 7777:2 root5].
        //   V: parent 7777 occupied, root replaces the top, n = 3: [R2 root5 7777:2].
        //   R climbs with key 2, stopping above 7777 (2 <= 2) each time, and reaches the occupied
        //   root: 7777 replaces the top, n = 2.
        // Palette: 7777 (W+V: 255, 255, (495 + 1) / 2 = 248), root (G + 2R: (480 + 1) / 3 = 160,
        //   (240 + 1) / 3 = 80, 0). Mapping, one row left to right:
        //   W: centre 252: d0 = 9+9+16 = 34 -> 0, error (0,0,7)
        //   G: shift (0,0,3) -> (0,240,3), centre (4,244,4): d0 = 122658, d1 = 51248 -> 1,
        //      error (-160, 160, 3) limited to (-20,20,3)
        //   V: shift (-10,10,1) -> (245,255,241), centre (244,252,244): d0 = 146 -> 0,
        //      error (-10,0,-7)
        //   R: shift (-5,0,-4) -> (235,0,0), centre (236,4,4): d0 = 122898, d1 = 11568 -> 1,
        //      error (75,-80,0) limited to (20,-20,0)
        //   R: shift (10,-10,0) -> (250,0,0), centre (252,4,4): d0 = 122546, d1 = 14256 -> 1
        {{{255, 255, 255}, {0, 240, 0}, {255, 255, 240}, {240, 0, 0}, {240, 0, 0}},
         2,
         {{255, 255, 248}, {160, 80, 0}},
         {0, 1, 0, 1, 1}},
    };
    for (const Expected& c : cases) {
        const auto width = static_cast<std::uint32_t>(c.row.size());
        const Result result = Quantize(Pixels(c.row), width, 1, c.colours);
        ASSERT_TRUE(result.ok);
        for (std::size_t p = 0; p < c.palette.size(); ++p)
            ExpectEntry(result.palette[p], c.palette[p].r, c.palette[p].g, c.palette[p].b, "entry");
        EXPECT_EQ(result.indices, c.indices) << c.colours << " colours";
    }
}

TEST(Quantize, SameInputSameResultWithinTheColoursAsked) {
    const std::uint32_t width = 61, height = 47;  // odd sizes: both scan directions end mid-picture
    const std::vector<std::uint8_t> rgb = BusyPicture(width, height);
    const std::vector<std::uint8_t> original = rgb;
    const Result first = Quantize(rgb, width, height, 37);
    const Result second = Quantize(rgb, width, height, 37);
    ASSERT_TRUE(first.ok);
    EXPECT_EQ(first.error, 0);
    EXPECT_EQ(rgb, original) << "the input is not changed";
    EXPECT_EQ(first.indices, second.indices);
    EXPECT_EQ(std::memcmp(first.palette.data(), second.palette.data(), sizeof(Palette)), 0);
    for (std::uint8_t index : first.indices) ASSERT_LT(index, 37);
    for (int p = 37; p < 256; ++p) EXPECT_TRUE(IsSentinel(first.palette[p])) << p;
    // The picture spans far more than 37 cells, so all 37 colours are built and differ.
    for (int p = 0; p < 37; ++p)
        for (int q = p + 1; q < 37; ++q)
            EXPECT_NE(std::memcmp(&first.palette[p], &first.palette[q], 3), 0) << p << " and " << q;
}

// The mapping step written plainly: serpentine rows, each pixel moved by half the sum of the
// errors above it and before it, looked up by the centre of its 8x8x8 cell (lowest index on a
// tie), its error limited to 20 either way. The quantizer's indices must be exactly these for
// the palette it built, including pixels whose errors push them past 0 or 255.
std::vector<std::uint8_t> PlainMap(const std::vector<std::uint8_t>& rgb, std::uint32_t width, std::uint32_t height,
                                   const Palette& palette, int colours) {
    std::vector<std::uint8_t> indices(rgb.size() / 3);
    std::vector<int> above(std::size_t{width} * 3, 0);
    for (std::uint32_t y = 0; y < height; ++y) {
        std::array<int, 3> left = {0, 0, 0};
        for (std::uint32_t i = 0; i < width; ++i) {
            const std::uint32_t x = y % 2 == 0 ? i : width - 1 - i;
            const std::size_t at = std::size_t{y} * width + x;
            std::array<int, 3> value{};
            for (int c = 0; c < 3; ++c) {
                const int moved = rgb[at * 3 + c] + ((above[x * 3 + c] + left[c]) >> 1);
                value[c] = std::clamp(moved, 0, 255);
            }
            int best = 0, bestDistance = 1 << 30;
            for (int p = 0; p < colours; ++p) {
                const int entry[3] = {palette[p].red, palette[p].green, palette[p].blue};
                int distance = 0;
                for (int c = 0; c < 3; ++c) {
                    const int d = (value[c] & 0xF8) + 4 - entry[c];
                    distance += d * d;
                }
                if (distance < bestDistance) best = p, bestDistance = distance;
            }
            indices[at] = static_cast<std::uint8_t>(best);
            const int chosen[3] = {palette[best].red, palette[best].green, palette[best].blue};
            for (int c = 0; c < 3; ++c) above[x * 3 + c] = left[c] = std::clamp(value[c] - chosen[c], -20, 20);
        }
    }
    return indices;
}

TEST(Quantize, IndicesAreThoseOfThePlainMappingRule) {
    std::vector<std::uint8_t> noise(64 * 50 * 3);
    std::uint32_t seed = 99;
    for (std::uint8_t& v : noise) {
        seed = seed * 1103515245u + 12345u;
        // Mostly the extremes, where the errors carry values below 0 and above 255.
        const std::uint32_t pick = (seed >> 16) % 4;
        v = static_cast<std::uint8_t>(pick == 0 ? 0 : pick == 1 ? 255 : (seed >> 8) & 0xFF);
    }
    const struct {
        const char* name;
        std::vector<std::uint8_t> rgb;
        std::uint32_t width, height;
        int colours;
    } cases[] = {
        {"busy gradient", BusyPicture(61, 47), 61, 47, 37},
        {"extremes and noise", noise, 64, 50, 256},
        {"extremes and noise, few colours", noise, 64, 50, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Result result = Quantize(c.rgb, c.width, c.height, c.colours);
        ASSERT_TRUE(result.ok);
        EXPECT_TRUE(result.indices == PlainMap(c.rgb, c.width, c.height, result.palette, c.colours));
        // The same written over the pixels themselves.
        std::vector<std::uint8_t> inPlace = c.rgb;
        Palette palette = SentinelPalette();
        ASSERT_TRUE(PicQuantizeRGB(inPlace.data(), inPlace.data(), c.width, c.height, c.colours, palette.data()));
        inPlace.resize(result.indices.size());
        EXPECT_TRUE(inPlace == result.indices);
        EXPECT_EQ(std::memcmp(palette.data(), result.palette.data(), sizeof(Palette)), 0);
    }
}

TEST(Quantize, BigPictureGetsTheRoundedMeanOfEachCell) {
    // Over a million pixels, an odd count, in two cells that fill the top and the bottom half:
    // however the count is shared out, each entry is its cell's rounded mean of every pixel.
    const std::uint32_t width = 1024, height = 1025;
    std::vector<std::uint8_t> rgb;
    std::array<std::array<std::uint64_t, 4>, 2> sums{};  // count, red, green, blue per half
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const bool top = y < height / 2;
            const std::array<std::uint8_t, 3> c =
                top ? std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(192 + (x * 7 + y) % 8),
                                                  static_cast<std::uint8_t>(8 + y % 8),
                                                  static_cast<std::uint8_t>(16 + x % 8)}
                    : std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(40 + x % 8),
                                                  static_cast<std::uint8_t>(96 + (x ^ y) % 8),
                                                  static_cast<std::uint8_t>(224 + (x + 3 * y) % 8)};
            rgb.insert(rgb.end(), c.begin(), c.end());
            auto& sum = sums[top ? 0 : 1];
            ++sum[0];
            for (int k = 0; k < 3; ++k) sum[k + 1] += c[k];
        }
    }
    const Result result = Quantize(rgb, width, height, 2);
    ASSERT_TRUE(result.ok);
    for (const auto& sum : sums) {
        auto mean = [&](int k) { return static_cast<int>((sum[k] + sum[0] / 2) / sum[0]); };
        const bool found = std::any_of(result.palette.begin(), result.palette.begin() + 2, [&](const PicRGBQuad& q) {
            return q.red == mean(1) && q.green == mean(2) && q.blue == mean(3);
        });
        EXPECT_TRUE(found) << "mean " << mean(1) << " " << mean(2) << " " << mean(3);
    }
}

TEST(Quantize, LargeUniformPictureKeepsItsColour) {
    // 17.2 million white pixels: 255 times the count no longer fits in 32 bits, so sums that
    // wrapped would give a wrong mean.
    const std::uint32_t width = 4200, height = 4100;
    const std::vector<std::uint8_t> rgb(std::size_t{width} * height * 3, 255);
    std::vector<std::uint8_t> indices(std::size_t{width} * height, 0xEE);
    Palette palette = SentinelPalette();
    ASSERT_TRUE(PicQuantizeRGB(rgb.data(), indices.data(), width, height, 1, palette.data()));
    ExpectEntry(palette[0], 255, 255, 255, "white");
    EXPECT_TRUE(std::all_of(indices.begin(), indices.end(), [](std::uint8_t i) { return i == 0; }));
}

}  // namespace
