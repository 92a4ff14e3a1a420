#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"
#include "vexaro/vexaro.h"

namespace {

using testsupport::TempDir;
using Bytes = std::vector<std::uint8_t>;

void Put16(Bytes& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
    Put16(b, at, v);
    Put16(b, at + 2, v >> 16);
}
std::uint32_t Get32(const Bytes& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t{b[at + 3]} << 24;
}

// A hand-made bitmap: the two headers, a colour table and the stored rows, with each header
// field settable so that a test can break exactly one of them.
struct BmpFixture {
    std::int32_t width = 2;
    std::int32_t height = 2;
    std::uint16_t bits = 24;
    std::uint32_t compression = 0;
    std::uint32_t coloursUsed = 0;
    std::uint32_t headerSize = 40;
    std::vector<PicRGBQuad> table{};  // written right after the information header
    Bytes rows{};                   // stored rows, bottom first, already padded
    std::int64_t dataOffset = -1;   // -1: right after the table
    std::string signature = "BM";

    Bytes Build() const {
        Bytes b(54, 0);
        b[0] = static_cast<std::uint8_t>(signature[0]);  // "BM"
        b[1] = static_cast<std::uint8_t>(signature[1]);
        const std::uint32_t offset =
            dataOffset >= 0 ? static_cast<std::uint32_t>(dataOffset) : static_cast<std::uint32_t>(54 + 4 * table.size());
        Put32(b, 2, static_cast<std::uint32_t>(offset + rows.size()));  // file size (ignored)
        Put32(b, 10, offset);                                              // pixel data offset
        Put32(b, 14, headerSize);                                          // information header size
        Put32(b, 18, static_cast<std::uint32_t>(width));                   // width, signed
        Put32(b, 22, static_cast<std::uint32_t>(height));                  // height, signed; > 0 is bottom-up
        Put16(b, 26, 1);                                                   // planes
        Put16(b, 28, bits);                                                // bits per pixel
        Put32(b, 30, compression);                                         // 0 = uncompressed
        Put32(b, 34, static_cast<std::uint32_t>(rows.size()));             // image size (ignored)
        Put32(b, 46, coloursUsed);                                         // colours used, 0 = 2^bits
        for (const PicRGBQuad& q : table) b.insert(b.end(), {q.blue, q.green, q.red, q.reserved});
        // A gap up to a plausible offset is filled; a far one is left for the reader to refuse.
        if (b.size() < offset && offset < 65536) b.resize(offset, 0);
        b.insert(b.end(), rows.begin(), rows.end());
        return b;
    }
};

struct Picture {
    PicError error = -1;
    std::uint32_t width = 0, height = 0;
    Bytes pixels;
};

Picture ReadRgb(const std::string& path) {
    Picture p;
    PicHandle block = PicReadBMP(path.c_str(), &p.width, &p.height);
    p.error = PicGetLastError();
    if (block) {
        const auto* bytes = static_cast<const std::uint8_t*>(PicBlockLock(block));
        p.pixels.assign(bytes, bytes + PicBlockSize(block));
        PicBlockUnlock(block);
        PicBlockFree(block);
    }
    return p;
}

Picture ReadIndexed(const std::string& path, PicRGBQuad* palette) {
    Picture p;
    PicHandle block = PicReadBMP8(path.c_str(), &p.width, &p.height, palette);
    p.error = PicGetLastError();
    if (block) {
        const auto* bytes = static_cast<const std::uint8_t*>(PicBlockLock(block));
        p.pixels.assign(bytes, bytes + PicBlockSize(block));
        PicBlockUnlock(block);
        PicBlockFree(block);
    }
    return p;
}

Picture ReadFixture(const TempDir& dir, const BmpFixture& fixture) {
    const std::string path = dir / "fixture.bmp";
    testsupport::WriteFile(path, fixture.Build());
    return ReadRgb(path);
}

// What Pillow sees in a palette image: its mode, its palette (RGB triples) and its indices.
struct PillowIndexed {
    std::string mode;
    std::vector<int> palette;
    std::vector<int> indices;
};

PillowIndexed DecodeIndexedWithPillow(const std::string& path) {
    const std::string script =
        "import sys\n"
        "from PIL import Image\n"
        "im = Image.open(sys.argv[1])\n"
        "print(im.mode)\n"
        "print(' '.join(map(str, im.getpalette() or [])))\n"
        "print(' '.join(map(str, im.getdata())))\n";
    const auto out = testsupport::Run("/usr/bin/python3 -c " + testsupport::ShellQuote(script) + " " +
                                      testsupport::ShellQuote(path) + " 2>/dev/null");
    PillowIndexed result;
    std::istringstream in(out.output);
    std::string line;
    std::getline(in, result.mode);
    for (auto* list : {&result.palette, &result.indices}) {
        std::getline(in, line);
        std::istringstream values(line);
        for (int v; values >> v;) list->push_back(v);
    }
    return result;
}

Bytes Pattern(std::size_t size, unsigned seed) {
    Bytes b(size);
    for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>((i * 37 + seed * 101 + (i >> 5)) & 0xFF);
    return b;
}

// ---------------------------------------------------------------------------------------------
// Writing

TEST(BmpWrite, Rgb24RoundTripsThroughOursImageMagickAndPillowWithPaddedRows) {
    TempDir dir;
    const std::string path = dir / "out.bmp";
    const std::uint32_t width = 3, height = 5;  // 9 bytes of pixels per row: 3 bytes of padding
    const Bytes rgb = Pattern(width * height * 3, 1);
    const Bytes before = rgb;
    ASSERT_TRUE(PicWriteBMP24(path.c_str(), rgb.data(), width, height));
    EXPECT_EQ(PicGetLastError(), 0);
    EXPECT_EQ(rgb, before) << "the caller's pixels must stay as they were";

    const Bytes file = testsupport::ReadFile(path);
    const std::uint32_t stride = 12;
    ASSERT_EQ(file.size(), 54 + stride * height);
    EXPECT_EQ(file[0], 'B');
    EXPECT_EQ(file[1], 'M');
    EXPECT_EQ(Get32(file, 2), file.size());
    EXPECT_EQ(Get32(file, 6), 0u);  // reserved words
    EXPECT_EQ(Get32(file, 10), 54u);
    EXPECT_EQ(Get32(file, 14), 40u);
    EXPECT_EQ(Get32(file, 18), width);
    EXPECT_EQ(Get32(file, 22), height);
    EXPECT_EQ(file[26] | file[27] << 8, 1);
    EXPECT_EQ(file[28] | file[29] << 8, 24);
    EXPECT_EQ(Get32(file, 30), 0u);
    EXPECT_EQ(Get32(file, 34), stride * height);
    EXPECT_EQ(Get32(file, 38), 0u);
    EXPECT_EQ(Get32(file, 42), 0u);
    EXPECT_EQ(Get32(file, 46), 0u);
    EXPECT_EQ(Get32(file, 50), 0u);
    // The first stored row is the bottom row, blue first, then three zero bytes of padding.
    const std::uint8_t* bottom = &rgb[(height - 1) * width * 3];
    EXPECT_EQ(file[54], bottom[2]);
    EXPECT_EQ(file[55], bottom[1]);
    EXPECT_EQ(file[56], bottom[0]);
    for (std::uint32_t row = 0; row < height; ++row)
        for (std::uint32_t pad = 9; pad < stride; ++pad) EXPECT_EQ(file[54 + row * stride + pad], 0) << row;

    const Picture ours = ReadRgb(path);
    EXPECT_EQ(ours.error, 0);
    EXPECT_EQ(ours.width, width);
    EXPECT_EQ(ours.height, height);
    EXPECT_EQ(ours.pixels, rgb);
    for (const auto& oracle : {testsupport::DecodeWithImageMagick(path), testsupport::DecodeWithPillow(path)}) {
        ASSERT_TRUE(oracle.ok);
        EXPECT_EQ(oracle.width, width);
        EXPECT_EQ(oracle.height, height);
        EXPECT_EQ(oracle.rgb, rgb);
    }
}

TEST(BmpWrite, PaletteImagesOfEveryDepthReadBackWithTheirPaletteAndIndices) {
    struct Case {
        int bits;
        int colours;
        std::uint32_t width, height;
    };
    const Case cases[] = {
        {1, 2, 10, 3},    // stride 4; pixels 8 and 9 in the second byte
        {4, 16, 7, 4},    // odd width: the last byte is half filled
        {4, 5, 9, 2},     // a table shorter than 2^bits
        {8, 256, 5, 3},   // offset 1078
        {8, 100, 33, 2},  // partial table
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("bits " + std::to_string(c.bits) + ", colours " + std::to_string(c.colours));
        TempDir dir;
        const std::string path = dir / "out.bmp";
        PicRGBQuad palette[256] = {};
        for (int i = 0; i < 256; ++i)  // distinct, not gray, so Pillow keeps a palette image
            palette[i] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                          static_cast<std::uint8_t>(i * 7 + 13), 0xAA};
        Bytes indices(c.width * c.height);
        for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<std::uint8_t>((i * 5 + i / 3) % c.colours);
        const Bytes indicesBefore = indices;
        ASSERT_TRUE(PicWriteBMP8(path.c_str(), indices.data(), c.width, c.height, c.bits, c.colours, palette));
        EXPECT_EQ(indices, indicesBefore);
        EXPECT_EQ(palette[3].reserved, 0xAA) << "the caller's palette must stay as it was";

        const Bytes file = testsupport::ReadFile(path);
        const std::uint32_t stride = (c.width * c.bits + 31) / 32 * 4;
        const std::uint32_t offset = 54 + 4 * c.colours;
        ASSERT_EQ(file.size(), offset + stride * c.height);
        EXPECT_EQ(Get32(file, 2), file.size());
        EXPECT_EQ(Get32(file, 10), offset);
        EXPECT_EQ(file[28], c.bits);
        EXPECT_EQ(Get32(file, 34), stride * c.height);
        EXPECT_EQ(Get32(file, 46), static_cast<std::uint32_t>(c.colours));
        EXPECT_EQ(Get32(file, 50), static_cast<std::uint32_t>(c.colours));
        for (int i = 0; i < c.colours; ++i) {  // blue, green, red, and a zero in place of the reserved byte
            EXPECT_EQ(file[54 + 4 * i], palette[i].blue);
            EXPECT_EQ(file[54 + 4 * i + 1], palette[i].green);
            EXPECT_EQ(file[54 + 4 * i + 2], palette[i].red);
            EXPECT_EQ(file[54 + 4 * i + 3], 0);
        }
        // Bits past the last pixel of each row and the row padding are zero.
        const std::uint32_t usedBits = c.width * c.bits;
        for (std::uint32_t row = 0; row < c.height; ++row)
            for (std::uint32_t bit = usedBits; bit < stride * 8; ++bit)
                ASSERT_EQ((file[offset + row * stride + bit / 8] >> (7 - bit % 8)) & 1, 0) << row << " " << bit;

        Bytes expectedRgb;
        for (std::uint8_t i : indices) expectedRgb.insert(expectedRgb.end(), {palette[i].red, palette[i].green, palette[i].blue});
        EXPECT_EQ(ReadRgb(path).pixels, expectedRgb);
        const auto magick = testsupport::DecodeWithImageMagick(path);
        ASSERT_TRUE(magick.ok);
        EXPECT_EQ(magick.rgb, expectedRgb);

        const PillowIndexed pillow = DecodeIndexedWithPillow(path);
        EXPECT_EQ(pillow.mode, "P");
        ASSERT_GE(pillow.palette.size(), 3u * c.colours);
        for (int i = 0; i < c.colours; ++i) {
            EXPECT_EQ(pillow.palette[3 * i], palette[i].red) << i;
            EXPECT_EQ(pillow.palette[3 * i + 1], palette[i].green) << i;
            EXPECT_EQ(pillow.palette[3 * i + 2], palette[i].blue) << i;
        }
        EXPECT_EQ(pillow.indices, std::vector<int>(indices.begin(), indices.end()));

        if (c.bits == 8) {  // and our own 8-bit reader gives back the indices and the table
            PicRGBQuad readPalette[256];
            std::memset(readPalette, 0x5C, sizeof readPalette);
            const Picture back = ReadIndexed(path, readPalette);
            EXPECT_EQ(back.error, 0);
            EXPECT_EQ(back.pixels, indices);
            for (int i = 0; i < 256; ++i) {
                const PicRGBQuad want = i < c.colours ? PicRGBQuad{palette[i].blue, palette[i].green, palette[i].red, 0}
                                                      : PicRGBQuad{0x5C, 0x5C, 0x5C, 0x5C};
                ASSERT_EQ(std::memcmp(&readPalette[i], &want, 4), 0) << i;
            }
        }
    }
}

TEST(BmpWrite, OneBitRowPacksLeftmostPixelIntoTheHighBit) {
    TempDir dir;
    const std::string path = dir / "bits.bmp";
    const std::uint8_t row[10] = {1, 0, 0, 0, 0, 0, 0, 1, 1, 0};
    const PicRGBQuad palette[256] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    ASSERT_TRUE(PicWriteBMP8(path.c_str(), row, 10, 1, 1, 2, palette));
    const Bytes file = testsupport::ReadFile(path);
    ASSERT_EQ(file.size(), 62u + 4);
    EXPECT_EQ(file[62], 0x81);  // pixels 0..7
    EXPECT_EQ(file[63], 0x80);  // pixels 8 and 9 in bits 7 and 6, bits 5..0 zero
    EXPECT_EQ(file[64], 0);
    EXPECT_EQ(file[65], 0);
}

TEST(BmpWrite, RefusedArgumentsAndUnwritablePaths) {
    TempDir dir;
    const std::string path = dir / "x.bmp";
    const std::uint8_t pixels[12] = {};
    const PicRGBQuad palette[256] = {};
    struct Case {
        const char* what;
        bool result;
        PicError error;
    };
    const Case cases[] = {
        {"null RGB", PicWriteBMP24(path.c_str(), nullptr, 2, 2), 5},
        {"null indices", PicWriteBMP8(path.c_str(), nullptr, 2, 2, 8, 256, palette), 5},
        {"null palette", PicWriteBMP8(path.c_str(), pixels, 2, 2, 8, 256, nullptr), 5},
        {"2 bits", PicWriteBMP8(path.c_str(), pixels, 2, 2, 2, 4, palette), 5},
        {"24 bits through the palette writer", PicWriteBMP8(path.c_str(), pixels, 2, 2, 24, 0, palette), 5},
        {"257 colours", PicWriteBMP8(path.c_str(), pixels, 2, 2, 8, 257, palette), 5},
        {"negative colour count", PicWriteBMP8(path.c_str(), pixels, 2, 2, 8, -1, palette), 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(c.result);
        EXPECT_FALSE(testsupport::fs::exists(path));
    }
    // The error of each call is its own: check them one at a time.
    EXPECT_FALSE(PicWriteBMP24(path.c_str(), nullptr, 2, 2));
    EXPECT_EQ(PicGetLastError(), 5);
    EXPECT_FALSE(PicWriteBMP8(path.c_str(), pixels, 2, 2, 2, 4, palette));
    EXPECT_EQ(PicGetLastError(), 5);
    EXPECT_FALSE(PicWriteBMP8(path.c_str(), pixels, 2, 2, 8, 257, palette));
    EXPECT_EQ(PicGetLastError(), 5);

    const std::string missingFolder = dir / "no/such/folder/x.bmp";
    EXPECT_FALSE(PicWriteBMP24(missingFolder.c_str(), pixels, 2, 2));
    EXPECT_EQ(PicGetLastError(), 2);
    EXPECT_FALSE(PicWriteBMP8(missingFolder.c_str(), pixels, 2, 2, 8, 256, palette));
    EXPECT_EQ(PicGetLastError(), 2);
    EXPECT_FALSE(PicWriteBMP24(nullptr, pixels, 2, 2));
    EXPECT_EQ(PicGetLastError(), 2);
    // A device that refuses the bytes: the write fails with error 4.
    if (testsupport::fs::exists("/dev/full")) {
        const Bytes big = Pattern(300 * 300 * 3, 2);
        EXPECT_FALSE(PicWriteBMP24("/dev/full", big.data(), 300, 300));
        EXPECT_EQ(PicGetLastError(), 4);
    }
}

// ---------------------------------------------------------------------------------------------
// Reading hand-made files

TEST(BmpRead, EachDepthConvertsItsRowsTopRowFirst) {
    TempDir dir;
    struct Case {
        const char* what;
        BmpFixture fixture;
        Bytes rgb;  // expected, top row first
    };
    const std::vector<PicRGBQuad> two = {{10, 20, 30, 0}, {40, 50, 60, 0}};
    std::vector<PicRGBQuad> sixteen;
    for (std::uint8_t i = 0; i < 16; ++i) sixteen.push_back({i, static_cast<std::uint8_t>(i * 2), static_cast<std::uint8_t>(i * 3), 0});
    const Case cases[] = {
        {"1 bit, 10 wide: second byte holds pixels 8 and 9",
         {.width = 10, .height = 1, .bits = 1, .table = two, .rows = {0x81, 0x40, 0, 0}},
         {60, 50, 40, 30, 20, 10, 30, 20, 10, 30, 20, 10, 30, 20, 10, 30, 20, 10, 30, 20, 10, 60, 50, 40,
          30, 20, 10, 60, 50, 40}},
        {"4 bits: high nibble first",
         {.width = 3, .height = 1, .bits = 4, .table = sixteen, .rows = {0x2F, 0x10, 0, 0}},
         {6, 4, 2, 45, 30, 15, 3, 2, 1}},
        {"8 bits, two rows stored bottom first, 2 bytes of padding",
         {.width = 2, .height = 2, .bits = 8, .coloursUsed = 2, .table = two, .rows = {1, 0, 0, 0, 0, 1, 0, 0}},
         {30, 20, 10, 60, 50, 40, 60, 50, 40, 30, 20, 10}},
        {"16 bits: 0x7FFF is white, 0 is 7,7,7, bit 15 ignored, x*8+7 per component",
         {.width = 4, .height = 1, .bits = 16, .rows = {0xFF, 0x7F, 0x00, 0x00, 0x00, 0x80, 0x21, 0x7C}},
         {255, 255, 255, 7, 7, 7, 7, 7, 7, 255, 15, 15}},
        {"24 bits, 3 wide: the 3 padding bytes are skipped",
         {.width = 3, .height = 2, .bits = 24,
          .rows = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0xEE, 0xEE, 0xEE, 11, 12, 13, 14, 15, 16, 17, 18, 19, 0xEE, 0xEE, 0xEE}},
         {13, 12, 11, 16, 15, 14, 19, 18, 17, 3, 2, 1, 6, 5, 4, 9, 8, 7}},
        {"32 bits: the fourth byte is ignored",
         {.width = 2, .height = 1, .bits = 32, .rows = {1, 2, 3, 0xFF, 4, 5, 6, 0x00}},
         {3, 2, 1, 6, 5, 4}},
        {"pixel data found through the offset, past a gap",
         {.width = 1, .height = 1, .bits = 24, .rows = {7, 8, 9, 0}, .dataOffset = 100},
         {9, 8, 7}},
        {"an index past a short table reads as black",
         {.width = 2, .height = 1, .bits = 8, .coloursUsed = 1, .table = {{1, 2, 3, 0}}, .rows = {0, 200, 0, 0}},
         {3, 2, 1, 0, 0, 0}},
        {"a larger information header: the table follows it",
         {.width = 1, .height = 1, .bits = 8, .coloursUsed = 1, .headerSize = 56,
          .table = {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {9, 8, 7, 0}}, .rows = {0, 0, 0, 0}},
         {7, 8, 9}},
        {"zero height", {.width = 5, .height = 0, .bits = 24}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Picture p = ReadFixture(dir, c.fixture);
        EXPECT_EQ(p.error, 0);
        EXPECT_EQ(p.width, static_cast<std::uint32_t>(c.fixture.width));
        EXPECT_EQ(p.height, static_cast<std::uint32_t>(c.fixture.height));
        EXPECT_EQ(p.pixels, c.rgb);
    }
}

TEST(BmpRead, MalformedHeadersGiveTheirErrorCodes) {
    TempDir dir;
    const BmpFixture good{.width = 2, .height = 2, .bits = 8, .table = std::vector<PicRGBQuad>(256),
                          .rows = Bytes(8, 1)};
    struct Case {
        const char* what;
        Bytes file;
        PicError rgbError;  // PicReadBMP
        PicError indexError;  // PicReadBMP8
        PicError dimsError;  // PicGetBMPDims
    };
    auto with = [&](auto change) {
        BmpFixture f = good;
        change(f);
        return f.Build();
    };
    Bytes full = good.Build();
    const Case cases[] = {
        {"empty file", {}, 3, 3, 3},
        {"13 bytes of file header", Bytes(full.begin(), full.begin() + 13), 3, 3, 3},
        {"signature BA", with([](BmpFixture& f) { f.signature = "BA"; }), 6, 6, 6},
        {"information header cut at 53 bytes", Bytes(full.begin(), full.begin() + 53), 3, 3, 3},
        {"colour table cut short", Bytes(full.begin(), full.begin() + 54 + 1000), 3, 3, 0},
        {"last row cut short", Bytes(full.begin(), full.end() - 1), 3, 3, 0},
        {"run-length 8", with([](BmpFixture& f) { f.compression = 1; }), 7, 7, 0},
        {"run-length 4", with([](BmpFixture& f) { f.compression = 2; }), 7, 7, 0},
        {"bit fields", with([](BmpFixture& f) { f.compression = 3; }), 7, 7, 0},
        {"2 bits per pixel", with([](BmpFixture& f) { f.bits = 2; }), 6, 28, 0},
        {"0 bits per pixel", with([](BmpFixture& f) { f.bits = 0; }), 6, 28, 0},
        {"24 bits read as indices", with([](BmpFixture& f) { f.bits = 24; }), 3, 28, 0},
        {"24 bits, compressed, read as indices: depth is checked first",
         with([](BmpFixture& f) { f.bits = 24, f.compression = 1; }), 7, 28, 0},
        {"257 colours used", with([](BmpFixture& f) { f.coloursUsed = 257; }), 6, 6, 0},
        {"4 billion colours used", with([](BmpFixture& f) { f.coloursUsed = 0xFFFFFFFF; }), 6, 6, 0},
        {"negative height (top-down)", with([](BmpFixture& f) { f.height = -2; }), 1, 1, 0},
        {"negative width", with([](BmpFixture& f) { f.width = -2; }), 1, 1, 0},
        {"most negative height", with([](BmpFixture& f) { f.height = INT32_MIN; }), 1, 1, 0},
        {"width x height x 3 past the ceiling", with([](BmpFixture& f) { f.width = 20000, f.height = 20000; }), 1, 3, 0},
        {"largest positive sizes", with([](BmpFixture& f) { f.width = INT32_MAX, f.height = INT32_MAX; }), 1, 1, 0},
        {"rows claimed but absent, under the ceiling", with([](BmpFixture& f) { f.width = 10000, f.height = 10000; }),
         3, 3, 0},
        {"pixel offset beyond the file", with([](BmpFixture& f) { f.dataOffset = 0x7FFFFFF0; }), 6, 6, 0},
        {"pixel offset 4 GiB - 1", with([](BmpFixture& f) { f.dataOffset = 0xFFFFFFFF; }), 6, 6, 0},
        {"core header size 12", with([](BmpFixture& f) { f.headerSize = 12; }), 6, 6, 6},
        {"header size past the file", with([](BmpFixture& f) { f.headerSize = 0xFFFFFFF0; }), 3, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir / "bad.bmp";
        testsupport::WriteFile(path, c.file);
        std::uint32_t w = 0, h = 0;
        PicHandle rgb = PicReadBMP(path.c_str(), &w, &h);
        EXPECT_EQ(PicGetLastError(), c.rgbError);
        EXPECT_EQ(rgb != nullptr, c.rgbError == 0);
        PicBlockFree(rgb);
        PicRGBQuad palette[256];
        PicHandle indexed = PicReadBMP8(path.c_str(), &w, &h, palette);
        EXPECT_EQ(PicGetLastError(), c.indexError);
        EXPECT_EQ(indexed != nullptr, c.indexError == 0);
        PicBlockFree(indexed);
        EXPECT_EQ(PicGetBMPDims(path.c_str(), &w, &h), c.dimsError == 0);
        EXPECT_EQ(PicGetLastError(), c.dimsError);
    }
}

TEST(BmpRead, MissingFilesAndNullArguments) {
    TempDir dir;
    const std::string missing = dir / "missing.bmp";
    std::uint32_t w = 0, h = 0;
    PicRGBQuad palette[256];
    EXPECT_EQ(PicReadBMP(missing.c_str(), &w, &h), nullptr);
    EXPECT_EQ(PicGetLastError(), 2);
    EXPECT_EQ(PicReadBMP8(missing.c_str(), &w, &h, palette), nullptr);
    EXPECT_EQ(PicGetLastError(), 2);
    EXPECT_FALSE(PicGetBMPDims(missing.c_str(), &w, &h));
    EXPECT_EQ(PicGetLastError(), 2);
    EXPECT_EQ(PicReadBMP(nullptr, &w, &h), nullptr);
    EXPECT_EQ(PicGetLastError(), 2);
    // The palette is checked before the file is opened.
    EXPECT_EQ(PicReadBMP8(missing.c_str(), &w, &h, nullptr), nullptr);
    EXPECT_EQ(PicGetLastError(), 5);
}

TEST(BmpRead, IndexedReaderFillsOnlyTheEntriesTheFileDeclares) {
    TempDir dir;
    std::vector<PicRGBQuad> table;
    for (std::uint8_t i = 0; i < 16; ++i) table.push_back({i, static_cast<std::uint8_t>(i + 100), static_cast<std::uint8_t>(i + 200), 0x77});
    const BmpFixture fixture{.width = 3, .height = 2, .bits = 8, .coloursUsed = 16, .table = table,
                             .rows = {4, 5, 6, 0, 1, 2, 15, 0}};
    const std::string path = dir / "p16.bmp";
    testsupport::WriteFile(path, fixture.Build());
    PicRGBQuad palette[256];
    std::memset(palette, 0xC3, sizeof palette);
    const Picture p = ReadIndexed(path, palette);
    EXPECT_EQ(p.error, 0);
    EXPECT_EQ(p.width, 3u);
    EXPECT_EQ(p.height, 2u);
    EXPECT_EQ(p.pixels, (Bytes{1, 2, 15, 4, 5, 6}));
    for (int i = 0; i < 16; ++i) ASSERT_EQ(std::memcmp(&palette[i], &table[i], 4), 0) << i;  // reserved byte kept
    for (int i = 16; i < 256; ++i) ASSERT_EQ(palette[i].blue, 0xC3) << i;
    for (int i = 16; i < 256; ++i) ASSERT_EQ(palette[i].reserved, 0xC3) << i;
}

TEST(BmpDims, GivesTheStoredFieldsWithoutReadingPixels) {
    TempDir dir;
    const std::string path = dir / "dims.bmp";
    // Headers only, with a depth the readers refuse: the query still answers.
    BmpFixture fixture{.width = 6000, .height = 4000, .bits = 24, .compression = 1};
    testsupport::WriteFile(path, fixture.Build());
    std::uint32_t w = 0, h = 0;
    EXPECT_TRUE(PicGetBMPDims(path.c_str(), &w, &h));
    EXPECT_EQ(PicGetLastError(), 0);
    EXPECT_EQ(w, 6000u);
    EXPECT_EQ(h, 4000u);
}

// ---------------------------------------------------------------------------------------------
// The third-party suite

std::string Suite(const std::string& name) { return testsupport::Corpus("bmp/bmpsuite/" + name); }

// 16-bit pixels widen each 5-bit component as x * 8 + 7; the oracles spread it over 0..255
// instead, but any of their values v lies in [8x, 8x + 7], so v | 7 is our value.
Bytes WidenLikeUs(Bytes rgb) {
    for (auto& v : rgb) v |= 7;
    return rgb;
}

TEST(BmpSuite, GoodFilesDecodeLikeTheOraclesOrGiveTheirError) {
    enum Oracle { kMagick, kPillow, kNone };
    struct Case {
        const char* file;
        PicError error;  // 0: decodes
        Oracle oracle = kMagick;
    };
    const Case cases[] = {
        {"g/pal1.bmp", 0},
        {"g/pal1bg.bmp", 0},
        {"g/pal1wb.bmp", 0},
        {"g/pal4.bmp", 0},
        {"g/pal4gs.bmp", 0},
        {"g/pal8.bmp", 0},
        {"g/pal8-0.bmp", 0},
        {"g/pal8gs.bmp", 0},
        {"g/pal8nonsquare.bmp", 0},
        {"g/pal8v4.bmp", 0},
        {"g/pal8v5.bmp", 0, kPillow},
        {"g/pal8w124.bmp", 0},
        {"g/pal8w125.bmp", 0},
        {"g/pal8w126.bmp", 0},
        {"g/rgb16.bmp", 0},
        {"g/rgb24.bmp", 0},
        {"g/rgb24pal.bmp", 0},
        {"g/rgb32.bmp", 0, kPillow},
        // Compressed: run-length and bit-field files alike.
        {"g/pal4rle.bmp", 7, kNone},
        {"g/pal8rle.bmp", 7, kNone},
        {"g/rgb16-565.bmp", 7, kNone},
        {"g/rgb16-565pal.bmp", 7, kNone},
        {"g/rgb16bfdef.bmp", 7, kNone},
        {"g/rgb32bf.bmp", 7, kNone},
        {"g/rgb32bfdef.bmp", 7, kNone},
        // Top-down rows: the negative height yields no block.
        {"g/pal8topdown.bmp", 1, kNone},
        // The 12-byte core header is not an information header.
        {"g/pal8os2.bmp", 6, kNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = Suite(c.file);
        const Picture ours = ReadRgb(path);
        EXPECT_EQ(ours.error, c.error);
        if (c.error) {
            EXPECT_TRUE(ours.pixels.empty());
            continue;
        }
        const auto oracle =
            c.oracle == kPillow ? testsupport::DecodeWithPillow(path) : testsupport::DecodeWithImageMagick(path);
        ASSERT_TRUE(oracle.ok);
        EXPECT_EQ(ours.width, oracle.width);
        EXPECT_EQ(ours.height, oracle.height);
        const bool sixteen = std::string(c.file).find("rgb16") != std::string::npos;
        EXPECT_TRUE(ours.pixels == (sixteen ? WidenLikeUs(oracle.rgb) : oracle.rgb));

        // The 8-bit reader's indices through its palette give the same picture.
        PicRGBQuad palette[256] = {};
        const Picture indexed = ReadIndexed(path, palette);
        if (std::string(c.file).starts_with("g/pal8")) {
            ASSERT_EQ(indexed.error, 0);
            Bytes viaPalette;
            for (std::uint8_t i : indexed.pixels) viaPalette.insert(viaPalette.end(), {palette[i].red, palette[i].green, palette[i].blue});
            EXPECT_TRUE(viaPalette == ours.pixels);
        } else {
            EXPECT_EQ(indexed.error, 28);
        }
    }
}

TEST(BmpSuite, QuestionableAndBadFilesNeverCrashAndFailWithACode) {
    // What each file of the suite's other two folders does here. Files that break only fields
    // this reader ignores (planes, densities, sizes) decode.
    struct Case {
        const char* file;
        PicError error;
    };
    const Case cases[] = {
        {"b/badbitcount.bmp", 6},       // 30000 bits per pixel
        {"b/badbitssize.bmp", 0},       // image size field ignored
        {"b/baddens1.bmp", 0},          // resolution ignored
        {"b/baddens2.bmp", 0},
        {"b/badfilesize.bmp", 0},       // file size field ignored
        {"b/badheadersize.bmp", 0},     // 66-byte header: the table follows it
        {"b/badpalettesize.bmp", 6},    // colours used far above 256
        {"b/badplanes.bmp", 0},         // planes ignored
        {"b/badrle.bmp", 7},
        {"b/badrle4.bmp", 7},
        {"b/badrle4bis.bmp", 7},
        {"b/badrle4ter.bmp", 7},
        {"b/badrlebis.bmp", 7},
        {"b/badrleter.bmp", 7},
        {"b/badwidth.bmp", 1},          // negative width
        {"b/pal8badindex.bmp", 0},      // indices past the table read as black
        {"b/reallybig.bmp", 1},         // 3000000 x 2000000
        {"b/rgb16-880.bmp", 7},
        {"b/rletopdown.bmp", 7},
        {"b/shortfile.bmp", 3},
        {"q/pal1huffmsb.bmp", 7},
        {"q/pal2.bmp", 6},
        {"q/pal2color.bmp", 6},
        {"q/pal4rlecut.bmp", 7},
        {"q/pal8oversizepal.bmp", 6},
        {"q/pal8os2-hs.bmp", 6},
        {"q/pal8os2sp.bmp", 6},
        {"q/pal8os2v2-16.bmp", 6},
        {"q/rgb24jpeg.bmp", 7},
        {"q/rgb24png.bmp", 7},
        {"q/rgba64.bmp", 6},
        {"q/rgb32-xbgr.bmp", 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const Picture p = ReadRgb(Suite(c.file));
        EXPECT_EQ(p.error, c.error);
        EXPECT_EQ(p.pixels.empty(), c.error != 0);
    }
    // And every file of both folders, through all three readers: an error code or a picture of
    // the announced size.
    for (const char* folder : {"b", "q"}) {
        for (const auto& entry : testsupport::fs::directory_iterator(Suite(folder))) {
            SCOPED_TRACE(entry.path().string());
            const Picture p = ReadRgb(entry.path().string());
            if (p.error == 0) EXPECT_EQ(p.pixels.size(), std::size_t{p.width} * p.height * 3);
            else EXPECT_TRUE(p.pixels.empty());
            PicRGBQuad palette[256];
            const Picture q = ReadIndexed(entry.path().string(), palette);
            if (q.error == 0) EXPECT_EQ(q.pixels.size(), std::size_t{q.width} * q.height);
            else EXPECT_TRUE(q.pixels.empty());
        }
    }
}

TEST(BmpSuite, QuestionableFilesThatDecodeMatchTheOracles) {
    struct Case {
        const char* file;
        bool pillow;
        bool sixteen;
    };
    const Case cases[] = {
        {"q/pal1p1.bmp", false, false},          // one colour in a 1-bit table
        {"q/pal8offs.bmp", false, false},        // a gap before the pixels
        {"q/rgb24largepal.bmp", false, false},   // a 300-entry table in a 24-bit file, unused
        {"q/rgb16faketrns.bmp", false, true},    // bit 15 set, ignored
        {"q/rgb32fakealpha.bmp", true, false},   // the fourth byte is not alpha
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = Suite(c.file);
        const Picture ours = ReadRgb(path);
        ASSERT_EQ(ours.error, 0);
        const auto oracle = c.pillow ? testsupport::DecodeWithPillow(path) : testsupport::DecodeWithImageMagick(path);
        ASSERT_TRUE(oracle.ok);
        EXPECT_EQ(ours.width, oracle.width);
        EXPECT_TRUE(ours.pixels == (c.sixteen ? WidenLikeUs(oracle.rgb) : oracle.rgb));
    }
}

}  // namespace
