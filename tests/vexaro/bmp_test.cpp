/*
 * Tests the BMP functions of the library: the two writers, the RGB reader, the 8-bit index reader
 * and the size query. The write tests save generated pixels, inspect the raw bytes of the file,
 * then decode it with the library's own readers, ImageMagick and Pillow, so that a mistake shared
 * by writer and reader still shows. The read tests describe a bitmap in a fixture, turn it into
 * bytes, write those to a temporary folder and compare pixels, sizes and error codes. Error codes
 * come from PicGetLastError, which holds the outcome of the latest call, so it has to be read
 * before the next library call. Expected pixels are listed top row first, while the files mostly
 * store the bottom row first.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "block_bytes.h"
#include "test_support.h"
#include "vexaro/vexaro.h"

namespace {

using testsupport::TempDir;
using Bytes = std::vector<std::uint8_t>;

// Stores the low 16 bits of v, low byte first, and drops the rest. It overwrites bytes that must
// already exist, because indexing a vector does not grow it.
void Put16(Bytes& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
// The first call relies on Put16 dropping the upper half of v. For example, 0x00FFFC01 becomes the
// bytes 01 FC FF 00.
void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
    Put16(b, at, v);
    Put16(b, at + 2, v >> 16);
}
// Reads four bytes, low byte first. The top byte is widened to an unsigned type before its shift,
// because a plain byte is promoted to a signed int, and a value of 0x80 or more moved up 24 places
// would not fit there.
std::uint32_t Get32(const Bytes& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t{b[at + 3]} << 24;
}

// A hand-made bitmap: the two headers, the colour masks, a colour table and the stored rows,
// with each header field settable so that a test can break exactly one of them.
struct BmpFixture {
    // Tests fill these fields with designated initialisers, which must follow the declaration
    // order. Moving a field therefore breaks the tests that name it together with its neighbours.
    std::int32_t width = 2;
    std::int32_t height = 2;
    std::uint16_t bits = 24;
    std::uint32_t compression = 0;
    std::uint32_t coloursUsed = 0;
    std::uint32_t headerSize = 40;   // 12 writes the core layout with 3-byte table entries
    std::vector<PicRGBQuad> table{};  // written after the header (and after masks it does not hold)
    Bytes rows{};                     // stored rows or runs, bottom first, already padded
    // Held in 64 bits so that the offset 0xFFFFFFFF, which one test stores in a file, stays
    // distinct from the -1 that means no explicit offset.
    std::int64_t dataOffset = -1;     // -1: right after the table
    std::string signature = "BM";
    std::vector<std::uint32_t> masks{};  // red, green, blue(, alpha): in a header of 52 bytes or
                                         // more, else right after it

    Bytes Build() const {
        // Lays out the file in order: 14 bytes of file header, information header, loose masks,
        // colour table, optional gap, rows. The file size and pixel offset are patched in late,
        // since they depend on the length of what comes before the rows. Nothing is checked for
        // consistency, so a test can describe a contradictory file.
        Bytes b(14, 0);
        b[0] = static_cast<std::uint8_t>(signature[0]);  // "BM"
        b[1] = static_cast<std::uint8_t>(signature[1]);
        Bytes header;
        if (headerSize == 12) {
            header.assign(12, 0);
            Put32(header, 0, 12);                                  // header size
            Put16(header, 4, static_cast<std::uint32_t>(width));   // width, unsigned 16 bits
            Put16(header, 6, static_cast<std::uint32_t>(height));  // height, unsigned 16 bits
            Put16(header, 8, 1);                                   // planes
            Put16(header, 10, bits);                               // bits per pixel
        } else {
            // The fields are written into a full 124-byte header, which is then cut to the
            // requested size. One code path thus serves the header sizes other than 12: with a
            // size of 16, only the fields up to the bits per pixel survive.
            header.assign(124, 0);
            // The size is stored as requested, even when the header written is shorter. For
            // 0xFFFFFFF0 the field holds that number while 124 bytes follow.
            Put32(header, 0, headerSize);                             // header size
            Put32(header, 4, static_cast<std::uint32_t>(width));     // width, signed
            Put32(header, 8, static_cast<std::uint32_t>(height));    // height, signed; > 0 is bottom-up
            Put16(header, 12, 1);                                    // planes
            Put16(header, 14, bits);                                 // bits per pixel
            Put32(header, 16, compression);                          // 0 plain, 1/2 runs, 3/6 masks
            Put32(header, 20, static_cast<std::uint32_t>(rows.size()));  // image size (ignored)
            Put32(header, 32, coloursUsed);                          // colours used, 0 = 2^bits
            // From 52 bytes on, the masks belong to the header itself, at offset 40. Three masks
            // fill bytes 40 to 51, and a fourth one needs a header of at least 56 bytes to survive
            // the cut below.
            if (headerSize >= 52)
                for (std::size_t i = 0; i < masks.size(); ++i) Put32(header, 40 + 4 * i, masks[i]);
            header.resize(std::min<std::uint32_t>(headerSize, 124));
        }
        // In a shorter header the masks come straight after it and push the colour table and the
        // pixels back. A 40-byte header with three masks ends at byte 14 + 40 + 12 = 66 of the
        // file.
        if (headerSize < 52) {
            for (std::uint32_t mask : masks) {
                // The vector has to grow first, because Put32 only overwrites existing bytes.
                header.resize(header.size() + 4);
                Put32(header, header.size() - 4, mask);
            }
        }
        b.insert(b.end(), header.begin(), header.end());
        // Entries are stored blue, green, red. The core layout has no fourth byte, so its entries
        // take 3 bytes instead of 4.
        for (const PicRGBQuad& q : table) {
            b.insert(b.end(), {q.blue, q.green, q.red});
            if (headerSize != 12) b.push_back(q.reserved);
        }
        // Without an explicit offset, the rows start where the table ends. An explicit one goes
        // into the header as given, whether or not the rows really land there.
        const std::uint32_t offset = dataOffset >= 0 ? static_cast<std::uint32_t>(dataOffset)
                                                     : static_cast<std::uint32_t>(b.size());
        Put32(b, 2, static_cast<std::uint32_t>(offset + rows.size()));  // file size (ignored)
        Put32(b, 10, offset);                                              // pixel data offset
        // A gap up to a plausible offset is filled; a far one is left for the reader to refuse.
        if (b.size() < offset && offset < 65536) b.resize(offset, 0);
        // The rows are appended at the current end. With an offset of 100 and a 54-byte start, the
        // zeros fill bytes 54 to 99 and the rows begin at 100. With an offset too far to fill,
        // they follow the table while the header points elsewhere.
        b.insert(b.end(), rows.begin(), rows.end());
        return b;
    }
};

// Result of one read: the error code, the sizes and the pixel bytes. The error starts at -1, a
// value no test expects, so it cannot be mistaken for a real outcome.
struct Picture {
    PicError error = -1;
    std::uint32_t width = 0, height = 0;
    Bytes pixels;
};

// Runs the RGB reader and collects what it reports. The error is fetched right after the read,
// before the block is handed on, so that nothing in between can replace it. For refused files the
// tests expect the pixels to be empty.
Picture ReadRgb(const std::string& path) {
    Picture p;
    PicHandle block = PicReadBMP(path.c_str(), &p.width, &p.height);
    p.error = PicGetLastError();
    p.pixels = testsupport::TakeBlock(block);
    return p;
}

// Same order of steps as ReadRgb, but the pixels are one index per byte. The palette belongs to
// the caller and must have room for 256 entries; the tests fill it beforehand to see which entries
// the reader touches.
Picture ReadIndexed(const std::string& path, PicRGBQuad* palette) {
    Picture p;
    PicHandle block = PicReadBMP8(path.c_str(), &p.width, &p.height, palette);
    p.error = PicGetLastError();
    p.pixels = testsupport::TakeBlock(block);
    return p;
}

// The file name is fixed, so each call in the same folder replaces the previous fixture.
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

// Runs a short Python script and parses its three lines of output: mode, palette, indices. An
// image without a palette prints an empty second line, which keeps the third in its place. If the
// script fails, its error text is discarded and the fields stay empty, so the caller's check of
// the mode fails.
PillowIndexed DecodeIndexedWithPillow(const std::string& path) {
    const std::string script =
        "import sys\n"
        "from PIL import Image\n"
        "im = Image.open(sys.argv[1])\n"
        "print(im.mode)\n"
        "print(' '.join(map(str, im.getpalette() or [])))\n"
        "print(' '.join(map(str, im.getdata())))\n";
    const auto out = testsupport::Run(testsupport::OracleProgram("python3") + " -c " + testsupport::ShellQuote(script) + " " +
                                      testsupport::ShellQuote(path) + " 2>/dev/null");
    PillowIndexed result;
    std::istringstream in(out.output);
    std::string line;
    std::getline(in, result.mode);
    // The lists must be visited in the order in which the script prints them.
    for (auto* list : {&result.palette, &result.indices}) {
        std::getline(in, line);
        std::istringstream values(line);
        for (int v; values >> v;) list->push_back(v);
    }
    return result;
}

// Gives repeatable bytes for a given seed: seed 1 starts with 101, 138, 175. The i >> 5 term is
// there because i * 37 alone repeats every 256 bytes, which could hide rows stored in the wrong
// place.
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
    // The file stores blue first, so a writer might be tempted to swap the channels in the
    // caller's buffer. Comparing with this copy catches that.
    const Bytes before = rgb;
    ASSERT_TRUE(PicWriteBMP24(path.c_str(), rgb.data(), width, height));
    EXPECT_EQ(PicGetLastError(), 0);
    EXPECT_EQ(rgb, before) << "the caller's pixels must stay as they were";

    const Bytes file = testsupport::ReadFile(path);
    // Rows are rounded up to a multiple of 4 bytes, so 9 becomes 12 and the whole file is 54 + 12
    // * 5 = 114 bytes.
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
    // Compression is 0, and the image size that follows counts the padding: 60 bytes rather than
    // the 45 of the pixels. Resolution and colour counts are written as zero.
    EXPECT_EQ(Get32(file, 30), 0u);
    EXPECT_EQ(Get32(file, 34), stride * height);
    EXPECT_EQ(Get32(file, 38), 0u);
    EXPECT_EQ(Get32(file, 42), 0u);
    EXPECT_EQ(Get32(file, 46), 0u);
    EXPECT_EQ(Get32(file, 50), 0u);
    // The first stored row is the bottom row, blue first, then three zero bytes of padding.
    const std::uint8_t* bottom = &rgb[(height - 1) * width * 3];
    // The bottom row starts at byte 4 * 9 = 36 of the caller's pixels. Its red, green and blue
    // appear in the file in reverse order.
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
    // Two independent decoders confirm the file. Without them, a row order or channel order that
    // is wrong in both our writer and our reader would go unnoticed.
    for (const auto& oracle : {testsupport::DecodeWithImageMagick(path), testsupport::DecodeWithPillow(path)}) {
        ASSERT_TRUE(oracle.ok);
        EXPECT_EQ(oracle.width, width);
        EXPECT_EQ(oracle.height, height);
        EXPECT_EQ(oracle.rgb, rgb);
    }
}

// Writes palette images of 1, 4 and 8 bits and checks each file three ways: byte by byte, as RGB
// colours, and as the indices and palette Pillow reports. The 8-bit cases also go through our own
// index reader, the only depth for which this test does so.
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
        // One byte per pixel whatever the depth of the file, so the packing into bits is the
        // writer's work. The modulo below keeps each index inside the table the case declares.
        Bytes indices(c.width * c.height);
        for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<std::uint8_t>((i * 5 + i / 3) % c.colours);
        const Bytes indicesBefore = indices;
        ASSERT_TRUE(PicWriteBMP8(path.c_str(), indices.data(), c.width, c.height, c.bits, c.colours, palette));
        EXPECT_EQ(indices, indicesBefore);
        EXPECT_EQ(palette[3].reserved, 0xAA) << "the caller's palette must stay as it was";

        const Bytes file = testsupport::ReadFile(path);
        // Rounds the bits of a row up to whole 32-bit words, then gives bytes. Ten pixels of 1 bit
        // give 41 / 32 = 1 word, or 4 bytes; nine pixels of 4 bits give 67 / 32 = 2 words, or 8
        // bytes.
        const std::uint32_t stride = (c.width * c.bits + 31) / 32 * 4;
        // The table holds just the declared colours, so the pixels move forward when it is short:
        // 5 colours put them at byte 74, 256 colours at 1078.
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
        // Bits are numbered from the left of the row, and bit 0 is the high bit of the first byte.
        // For 10 pixels of 1 bit the check starts at bit 10, which is bit 5 of the second byte,
        // and runs to the end of the fourth.
        for (std::uint32_t row = 0; row < c.height; ++row)
            for (std::uint32_t bit = usedBits; bit < stride * 8; ++bit)
                ASSERT_EQ((file[offset + row * stride + bit / 8] >> (7 - bit % 8)) & 1, 0) << row << " " << bit;

        Bytes expectedRgb;
        // The colours a correct reader must produce, found by looking up each index in the
        // caller's palette.
        for (std::uint8_t i : indices) expectedRgb.insert(expectedRgb.end(), {palette[i].red, palette[i].green, palette[i].blue});
        EXPECT_EQ(ReadRgb(path).pixels, expectedRgb);
        const auto magick = testsupport::DecodeWithImageMagick(path);
        ASSERT_TRUE(magick.ok);
        EXPECT_EQ(magick.rgb, expectedRgb);

        const PillowIndexed pillow = DecodeIndexedWithPillow(path);
        EXPECT_EQ(pillow.mode, "P");
        // Pillow may report more entries than the file declares, so the length is only a lower
        // bound and the comparison stops at the declared colours.
        ASSERT_GE(pillow.palette.size(), 3u * c.colours);
        for (int i = 0; i < c.colours; ++i) {
            EXPECT_EQ(pillow.palette[3 * i], palette[i].red) << i;
            EXPECT_EQ(pillow.palette[3 * i + 1], palette[i].green) << i;
            EXPECT_EQ(pillow.palette[3 * i + 2], palette[i].blue) << i;
        }
        EXPECT_EQ(pillow.indices, std::vector<int>(indices.begin(), indices.end()));

        if (c.bits == 8) {  // and our own 8-bit reader gives back the indices and the table
            PicRGBQuad readPalette[256];
            // A recognisable filler shows which entries the reader writes. With 100 colours,
            // entries 0 to 99 must hold the file's colours with a zero reserved byte, and entries
            // 100 to 255 must still hold 0x5C.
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
    // Pixels 0 to 7 read as binary 10000001, which is 0x81. Pixels 8 and 9 are 1 and 0, which
    // gives 0x80 once they are moved to the top of the second byte.
    const std::uint8_t row[10] = {1, 0, 0, 0, 0, 0, 0, 1, 1, 0};
    const PicRGBQuad palette[256] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    ASSERT_TRUE(PicWriteBMP8(path.c_str(), row, 10, 1, 1, 2, palette));
    const Bytes file = testsupport::ReadFile(path);
    // Headers of 54 bytes and two 4-byte table entries put the row at 62. Two bytes of pixels are
    // padded to 4.
    ASSERT_EQ(file.size(), 62u + 4);
    EXPECT_EQ(file[62], 0x81);  // pixels 0..7
    EXPECT_EQ(file[63], 0x80);  // pixels 8 and 9 in bits 7 and 6, bits 5..0 zero
    EXPECT_EQ(file[64], 0);
    EXPECT_EQ(file[65], 0);
}

// Covers the writers' failures: error 5 for unusable arguments, 2 for a path that cannot be
// opened, including a null one, and 4 when the data cannot be written. Refused arguments must not
// leave a file behind.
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
    // The writers run while this table is being built. By the time the loop starts, only their
    // results remain, and the last error would be that of the final call.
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

    // The arguments here are valid, so the failure can only come from opening the file: its parent
    // folder does not exist.
    const std::string missingFolder = dir / "no/such/folder/x.bmp";
    EXPECT_FALSE(PicWriteBMP24(missingFolder.c_str(), pixels, 2, 2));
    EXPECT_EQ(PicGetLastError(), 2);
    EXPECT_FALSE(PicWriteBMP8(missingFolder.c_str(), pixels, 2, 2, 8, 256, palette));
    EXPECT_EQ(PicGetLastError(), 2);
    EXPECT_FALSE(PicWriteBMP24(nullptr, pixels, 2, 2));
    EXPECT_EQ(PicGetLastError(), 2);
    // A device that refuses the bytes: the write fails with error 4.
    if (testsupport::fs::exists("/dev/full")) {
        // On systems that have this device, it accepts being opened and fails on writes for lack
        // of space. That separates error 4 from the open failure above. The picture holds 270,000
        // bytes of pixels.
        const Bytes big = Pattern(300 * 300 * 3, 2);
        EXPECT_FALSE(PicWriteBMP24("/dev/full", big.data(), 300, 300));
        EXPECT_EQ(PicGetLastError(), 4);
    }
}

// ---------------------------------------------------------------------------------------------
// Reading hand-made files

TEST(BmpRead, EachFormConvertsItsRowsTopRowFirst) {
    TempDir dir;
    struct Case {
        const char* what;
        BmpFixture fixture;
        Bytes rgb;  // expected, top row first
    };
    // Entries are given blue, green, red, while expected pixels are red, green, blue. Index 0
    // therefore shows up below as 30, 20, 10 and index 1 as 60, 50, 40.
    const std::vector<PicRGBQuad> two = {{10, 20, 30, 0}, {40, 50, 60, 0}};
    const std::vector<PicRGBQuad> four = {{1, 2, 3, 0}, {4, 5, 6, 0}, {7, 8, 9, 0}, {10, 11, 12, 0}};
    std::vector<PicRGBQuad> sixteen;
    // Index i becomes the RGB triple 3i, 2i, i, so a nibble can be read off the result: 0x2F gives
    // index 2 as 6, 4, 2 and index 15 as 45, 30, 15.
    for (std::uint8_t i = 0; i < 16; ++i) sixteen.push_back({i, static_cast<std::uint8_t>(i * 2), static_cast<std::uint8_t>(i * 3), 0});
    const std::vector<std::uint32_t> rgb565 = {0xF800, 0x07E0, 0x001F};
    // Mask cases scale each field by its own maximum and round to the nearest value. The 5-5-5
    // pixel 0x41E1 splits into 16, 15 and 1, giving 132, 123 and 8. In the 2-3-1 case 0x2B splits
    // into 2 of 3, 5 of 7 and 1 of 1, giving 170, 182 and 255. In the 10-10-10 case red is 512 of
    // 1023, which rounds to 128. A height of zero is a success with no pixels.
    const Case cases[] = {
        {"1 bit, 10 wide: second byte holds pixels 8 and 9",
         {.width = 10, .height = 1, .bits = 1, .table = two, .rows = {0x81, 0x40, 0, 0}},
         {60, 50, 40, 30, 20, 10, 30, 20, 10, 30, 20, 10, 30, 20, 10, 30, 20, 10, 30, 20, 10, 60, 50, 40,
          30, 20, 10, 60, 50, 40}},
        {"2 bits: four pixels a byte, high bits first",
         {.width = 5, .height = 1, .bits = 2, .table = four, .rows = {0x1B, 0x80, 0, 0}},
         {3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10, 9, 8, 7}},
        {"4 bits: high nibble first",
         {.width = 3, .height = 1, .bits = 4, .table = sixteen, .rows = {0x2F, 0x10, 0, 0}},
         {6, 4, 2, 45, 30, 15, 3, 2, 1}},
        {"8 bits, two rows stored bottom first, 2 bytes of padding",
         {.width = 2, .height = 2, .bits = 8, .coloursUsed = 2, .table = two, .rows = {1, 0, 0, 0, 0, 1, 0, 0}},
         {30, 20, 10, 60, 50, 40, 60, 50, 40, 30, 20, 10}},
        {"negative height: rows stored top first",
         {.width = 2, .height = -2, .bits = 8, .coloursUsed = 2, .table = two, .rows = {1, 0, 0, 0, 0, 1, 0, 0}},
         {60, 50, 40, 30, 20, 10, 30, 20, 10, 60, 50, 40}},
        {"core header: 16-bit sizes, 3-byte entries, as many as fit before the pixels",
         {.width = 2, .height = 1, .bits = 8, .headerSize = 12, .table = two, .rows = {1, 0, 0, 0}},
         {60, 50, 40, 30, 20, 10}},
        {"OS/2 2.x header of 16 bytes, 4-byte entries",
         {.width = 3, .height = 1, .bits = 4, .headerSize = 16, .table = sixteen, .rows = {0x2F, 0x10, 0, 0}},
         {6, 4, 2, 45, 30, 15, 3, 2, 1}},
        {"OS/2 2.x header of 64 bytes",
         {.width = 2, .height = 1, .bits = 1, .headerSize = 64, .table = two, .rows = {0x80, 0, 0, 0}},
         {60, 50, 40, 30, 20, 10}},
        {"16 bits 5-5-5: round(x * 255 / 31), bit 15 ignored",
         {.width = 4, .height = 1, .bits = 16, .rows = {0xFF, 0x7F, 0x00, 0x00, 0x00, 0x80, 0xE1, 0x41}},
         {255, 255, 255, 0, 0, 0, 0, 0, 0, 132, 123, 8}},
        {"16 bits 5-6-5 masks after a 40-byte header: 6 bits widen as round(x * 255 / 63)",
         {.width = 2, .height = 1, .bits = 16, .compression = 3, .rows = {0x21, 0x84, 0xFF, 0xFF}, .masks = rgb565},
         {132, 134, 8, 255, 255, 255}},
        {"16 bits 2-3-1 masks: 2, 3 and 1-bit fields",
         {.width = 1, .height = 1, .bits = 16, .compression = 3, .rows = {0x2B, 0, 0, 0}, .masks = {0x30, 0x0E, 0x01}},
         {170, 182, 255}},
        {"32 bits 10-10-10 in a V4 header, 2 bits of alpha ignored",
         {.width = 1, .height = 1, .bits = 32, .compression = 3, .headerSize = 108, .rows = {0x01, 0xFC, 0x0F, 0xE0},
          .masks = {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000}},
         {128, 255, 0}},
        {"32 bits alpha bit fields, four masks after the header: a zero alpha keeps the colour",
         {.width = 1, .height = 1, .bits = 32, .compression = 6, .rows = {1, 2, 3, 0},
          .masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000}},
         {3, 2, 1}},
        {"32 bits plain in a V5 header: its masks are not used",
         {.width = 1, .height = 1, .bits = 32, .headerSize = 124, .rows = {1, 2, 3, 0x80},
          .masks = {0xFF, 0xFF00, 0xFF0000, 0xFF000000}},
         {3, 2, 1}},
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
        {"a 56-byte header: the table follows it",
         {.width = 1, .height = 1, .bits = 8, .coloursUsed = 1, .headerSize = 56, .table = {{9, 8, 7, 0}},
          .rows = {0, 0, 0, 0}},
         {7, 8, 9}},
        {"zero height", {.width = 5, .height = 0, .bits = 24}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Picture p = ReadFixture(dir, c.fixture);
        EXPECT_EQ(p.error, 0);
        EXPECT_EQ(p.width, static_cast<std::uint32_t>(c.fixture.width));
        // A negative height only tells that the rows are stored top first, so the reader must
        // report its magnitude.
        EXPECT_EQ(p.height, static_cast<std::uint32_t>(std::abs(c.fixture.height)));
        EXPECT_EQ(p.pixels, c.rgb);
    }
}

// Run-length streams through both readers: the palette reader's indices, and the RGB reader's
// colours, which must be those indices through the table.
TEST(BmpRead, RunLengthStreams) {
    TempDir dir;
    std::vector<PicRGBQuad> table;
    // Each index has its own colour, so a wrong index in the RGB reader cannot pass as the right
    // one. Index 2 is red 253, green 2, blue 32.
    for (std::uint8_t i = 0; i < 16; ++i) table.push_back({static_cast<std::uint8_t>(i * 16), i, static_cast<std::uint8_t>(255 - i), 0});
    struct Case {
        const char* what;
        std::uint16_t bits;  // 8: RLE8, 4: RLE4
        std::int32_t width, height;
        Bytes stream;
        // The codes separate two kinds of bad stream: 6 when the data asks for a place outside the
        // picture, 3 when the data ends before the picture does. In both cases no pixels are
        // expected.
        PicError error;
        Bytes indices;  // expected, top row first
    };
    // A stream is made of byte pairs: a count and the value to repeat. A count of 0 is an escape,
    // whose second byte means end of line (0), end of picture (1), a move (2) or that many literal
    // pixels (3 and up). Literals are padded to an even number of bytes. Decoding starts at the
    // bottom left: in the delta case, index 4 lands at x = 0, the move leads from x = 1 to x = 3
    // one row up, and index 5 is written there.
    const Case cases[] = {
        // 3 x 5; end of line; 4 x 7; end of picture. The pixel the end of line skips is index 0.
        {"runs and an end of line", 8, 4, 2, {3, 5, 0, 0, 4, 7, 0, 1}, 0, {7, 7, 7, 7, 5, 5, 5, 0}},
        // Absolute 9 8 7, a pad byte to the word; 1 x 6; end of picture before the top row.
        {"odd absolute run, padded; an early end", 8, 4, 2, {0, 3, 9, 8, 7, 0, 1, 6, 0, 1}, 0, {0, 0, 0, 0, 9, 8, 7, 6}},
        // 1 x 4; delta 2 right, 1 up; 1 x 5; end of picture.
        {"a delta skips pixels, which stay index 0", 8, 4, 2, {1, 4, 0, 2, 2, 1, 1, 5, 0, 1}, 0,
         {0, 0, 0, 5, 4, 0, 0, 0}},
        // Two rows, each closed by an end of line, and no end of picture: the file just ends.
        {"a stream may end with the last row", 8, 4, 2, {4, 1, 0, 0, 4, 2, 0, 0}, 0, {2, 2, 2, 2, 1, 1, 1, 1}},
        // 5 x nibbles 1 and 2, alternating.
        {"4-bit runs alternate the two nibbles", 4, 5, 1, {5, 0x12, 0, 1}, 0, {1, 2, 1, 2, 1}},
        // Absolute of 3 nibbles in 2 bytes (no pad needed); 2 x D.
        {"4-bit absolute run of 3 pixels", 4, 5, 1, {0, 3, 0xAB, 0xC0, 2, 0xDD, 0, 1}, 0, {10, 11, 12, 13, 13}},
        // Absolute of 5 nibbles in 3 bytes and a pad byte.
        {"4-bit absolute run of 5 pixels, padded", 4, 5, 1, {0, 5, 0x12, 0x34, 0x50, 0, 0, 1}, 0, {1, 2, 3, 4, 5}},
        // Hostile: 5 pixels into a 4-pixel row.
        {"run past the row", 8, 4, 2, {5, 1, 0, 1}, 6, {}},
        // Hostile: a full row, then one more pixel with no end of line between.
        {"run after a full row", 8, 4, 2, {4, 1, 1, 1, 0, 1}, 6, {}},
        // Hostile: absolute 5 pixels (and pad) into a 4-pixel row.
        {"absolute run past the row", 8, 4, 2, {0, 5, 1, 2, 3, 4, 5, 0, 0, 1}, 6, {}},
        // Hostile: 6 nibbles into a 5-pixel row.
        {"4-bit run past the row", 4, 5, 1, {6, 0x12, 0, 1}, 6, {}},
        // Hostile: 2 x 1, then delta 3 right from x = 2 in a 4-pixel row.
        {"delta past the row", 8, 4, 2, {2, 1, 0, 2, 3, 0, 0, 1}, 6, {}},
        // Hostile: delta 3 up in a 2-row picture.
        {"delta past the picture", 8, 4, 2, {0, 2, 0, 3, 0, 1}, 6, {}},
        // Hostile: the only row, its end of line, then a run on a row that does not exist.
        {"run past the picture", 8, 4, 1, {4, 1, 0, 0, 1, 1, 0, 1}, 6, {}},
        // Cut: a run's count without its index.
        {"stream cut inside a run", 8, 4, 2, {4}, 3, {}},
        // Cut: one row's run, then nothing.
        {"stream cut before the picture is done", 8, 4, 2, {4, 1}, 3, {}},
        // Cut: absolute 4 announced, 2 stored.
        {"absolute run cut short", 8, 4, 2, {0, 4, 1, 2}, 3, {}},
        // Cut: delta without its second byte.
        {"delta cut short", 8, 4, 2, {0, 2, 1}, 3, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The stream takes the place of the rows and is not padded. The table has 16 entries at
        // both depths, and the indices used in the streams stay below 16.
        const BmpFixture fixture{.width = c.width, .height = c.height, .bits = c.bits,
                                 .compression = c.bits == 8 ? 1u : 2u, .coloursUsed = 16, .table = table,
                                 .rows = c.stream};
        const std::string path = dir / "runs.bmp";
        testsupport::WriteFile(path, fixture.Build());
        PicRGBQuad palette[256] = {};
        const Picture indexed = ReadIndexed(path, palette);
        EXPECT_EQ(indexed.error, c.error);
        EXPECT_EQ(indexed.pixels, c.indices);
        const Picture rgb = ReadRgb(path);
        EXPECT_EQ(rgb.error, c.error);
        // For a refused stream the index list is empty, so this stays empty too and the RGB reader
        // is held to the same result.
        Bytes expected;
        for (std::uint8_t i : c.indices) expected.insert(expected.end(), {table[i].red, table[i].green, table[i].blue});
        EXPECT_EQ(rgb.pixels, expected);
    }
}

// Starts from a valid file, damages it in one respect and checks the code reported by both readers
// and by the size query. The readers must refuse every file here, while the size query succeeds
// when the damage lies beyond the header fields it needs.
TEST(BmpRead, MalformedHeadersGiveTheirErrorCodes) {
    TempDir dir;
    // Takes 14 + 40 + 1024 + 8 = 1086 bytes. The pixels are all index 1, so cutting the table to a
    // single entry is enough to make them invalid.
    const BmpFixture good{.width = 2, .height = 2, .bits = 8, .table = std::vector<PicRGBQuad>(256),
                          .rows = Bytes(8, 1)};
    const BmpFixture goodMasks{.width = 2, .height = 1, .bits = 16, .compression = 3, .rows = Bytes(4, 0),
                               .masks = {0xF800, 0x07E0, 0x001F}};
    struct Case {
        const char* what;
        Bytes file;
        PicError rgbError;  // PicReadBMP
        PicError indexError;  // PicReadBMP8
        // Kept apart from the readers' codes because the size query does not look at the table,
        // the pixel offset or the rows. A missing last byte is error 3 for the readers and no
        // error here.
        PicError dimsError;  // PicGetBMPDims
    };
    // Works on a copy of the base fixture, so one case's change cannot leak into the next, and
    // returns the finished bytes.
    auto with = [](const BmpFixture& base, auto change) {
        BmpFixture f = base;
        change(f);
        return f.Build();
    };
    auto masks = [&](std::vector<std::uint32_t> m) { return with(goodMasks, [&](BmpFixture& f) { f.masks = m; }); };
    const Bytes full = good.Build();
    // The masks occupy bytes 54 to 65. The case that cuts this file at 60 bytes keeps the red mask
    // and half of the green one.
    const Bytes fullMasks = goodMasks.Build();
    // Some codes depend on which check comes first. The 24-bit file gives 28 to the index reader
    // because of its depth, but 3 to the RGB reader, since two rows of 8 bytes are needed and only
    // 8 bytes are stored. Compression 3 gives 6 with 8 bits in a 40-byte header, but 7 in a
    // 64-byte one, where it has another meaning. The two widths around 178956970 pin the pixel
    // limit: at it, the readers go on to miss the rows; one more is refused with 61.
    const Case cases[] = {
        {"empty file", {}, 3, 3, 3},
        {"13 bytes of file header", Bytes(full.begin(), full.begin() + 13), 3, 3, 3},
        {"signature BA", with(good, [](BmpFixture& f) { f.signature = "BA"; }), 6, 6, 6},
        {"information header cut at 53 bytes", Bytes(full.begin(), full.begin() + 53), 3, 3, 3},
        {"colour table cut short", Bytes(full.begin(), full.begin() + 54 + 1000), 3, 3, 0},
        {"last row cut short", Bytes(full.begin(), full.end() - 1), 3, 3, 0},
        {"an index past a short table", with(good, [](BmpFixture& f) { f.coloursUsed = 1, f.table.resize(1); }), 6, 6,
         0},
        {"0 bits per pixel", with(good, [](BmpFixture& f) { f.bits = 0; }), 6, 6, 6},
        {"24 bits read as indices", with(good, [](BmpFixture& f) { f.bits = 24; }), 3, 28, 0},
        {"run-length 8 on 24 bits", with(good, [](BmpFixture& f) { f.bits = 24, f.compression = 1; }), 6, 6, 6},
        {"run-length 4 on 8 bits", with(good, [](BmpFixture& f) { f.compression = 2; }), 6, 6, 6},
        {"run-length rows top-down", with(good, [](BmpFixture& f) { f.compression = 1, f.height = -2; }), 6, 6, 6},
        {"bit fields on 8 bits", with(good, [](BmpFixture& f) { f.compression = 3; }), 6, 6, 6},
        {"bit fields on 24 bits", with(goodMasks, [](BmpFixture& f) { f.bits = 24; }), 6, 6, 6},
        {"embedded JPEG", with(good, [](BmpFixture& f) { f.compression = 4; }), 7, 7, 7},
        {"OS/2 Huffman code (3 in a 64-byte header)",
         with(good, [](BmpFixture& f) { f.bits = 1, f.compression = 3, f.headerSize = 64; }), 7, 7, 7},
        {"masks overlap", masks({0xF800, 0x0FE0, 0x001F}), 6, 6, 6},
        {"a mask not one run of bits", masks({0xF800, 0x07E0, 0x0015}), 6, 6, 6},
        {"an empty colour mask", masks({0xFF00, 0x00FF, 0}), 6, 6, 6},
        {"a mask past the 16-bit pixel", masks({0x1F0000, 0x07E0, 0x001F}), 6, 6, 6},
        {"masks cut off by the end of the file", Bytes(fullMasks.begin(), fullMasks.begin() + 60), 3, 3,
         3},
        {"257 colours used", with(good, [](BmpFixture& f) { f.coloursUsed = 257; }), 6, 6, 6},
        {"4 billion colours used", with(good, [](BmpFixture& f) { f.coloursUsed = 0xFFFFFFFF; }), 6, 6, 6},
        {"negative width", with(good, [](BmpFixture& f) { f.width = -2; }), 6, 6, 6},
        {"most negative height", with(good, [](BmpFixture& f) { f.height = INT32_MIN; }), 61, 61, 61},
        {"one pixel past the pixel ceiling", with(good, [](BmpFixture& f) { f.width = 178956971, f.height = 1; }), 61,
         61, 61},
        {"at the pixel ceiling, rows absent", with(good, [](BmpFixture& f) { f.width = 178956970, f.height = 1; }), 3, 3,
         0},
        {"largest positive sizes", with(good, [](BmpFixture& f) { f.width = INT32_MAX, f.height = INT32_MAX; }), 61, 61,
         61},
        {"rows claimed but absent, under the ceiling",
         with(good, [](BmpFixture& f) { f.width = 10000, f.height = 10000; }), 3, 3, 0},
        {"pixel offset beyond the file", with(good, [](BmpFixture& f) { f.dataOffset = 0x7FFFFFF0; }), 6, 6, 0},
        {"pixel offset 4 GiB - 1", with(good, [](BmpFixture& f) { f.dataOffset = 0xFFFFFFFF; }), 6, 6, 0},
        {"header size of no version (66)", with(good, [](BmpFixture& f) { f.headerSize = 66; }), 6, 6, 6},
        {"header size past the file", with(good, [](BmpFixture& f) { f.headerSize = 0xFFFFFFF0; }), 6, 6, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir / "bad.bmp";
        testsupport::WriteFile(path, c.file);
        std::uint32_t w = 0, h = 0;
        // The error is read before the block is released, so the release cannot affect it. Since
        // the reads here should fail, the release is also exercised with a null handle.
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

// A missing file and a null path give the same code, 2. A null palette gives 5 even though the
// file is missing as well.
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

// Checks that the reader leaves palette entries beyond the file's table alone, so a caller's own
// values there survive.
TEST(BmpRead, IndexedReaderFillsOnlyTheEntriesTheFileDeclares) {
    TempDir dir;
    std::vector<PicRGBQuad> table;
    // The reserved byte is set to 0x77 because the reader must hand it over as stored, whereas the
    // writer replaces it with zero.
    for (std::uint8_t i = 0; i < 16; ++i) table.push_back({i, static_cast<std::uint8_t>(i + 100), static_cast<std::uint8_t>(i + 200), 0x77});
    // Three pixels a row, padded to 4 bytes. The row 4, 5, 6 is stored first and is therefore the
    // bottom one, so it comes last in the expected pixels.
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

// The fixtures have no rows at all, so the size query succeeds only if it answers from the
// headers. For the first case the file is 54 bytes long, although 6000 by 4000 pixels at 24 bits
// would take 72 million bytes.
TEST(BmpDims, AnswerFromTheHeadersWithTheReadersSizes) {
    TempDir dir;
    const std::string path = dir / "dims.bmp";
    struct Case {
        const char* what;
        BmpFixture fixture;
        std::uint32_t width, height;
    };
    const Case cases[] = {
        {"headers only: the pixels are not read", {.width = 6000, .height = 4000, .bits = 24}, 6000, 4000},
        {"top-down: the height without its sign", {.width = 7, .height = -3, .bits = 24}, 7, 3},
        {"core header: 16-bit sizes", {.width = 640, .height = 480, .bits = 24, .headerSize = 12}, 640, 480},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::WriteFile(path, c.fixture.Build());
        std::uint32_t w = 0, h = 0;
        EXPECT_TRUE(PicGetBMPDims(path.c_str(), &w, &h));
        EXPECT_EQ(PicGetLastError(), 0);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
    }
}

}  // namespace
