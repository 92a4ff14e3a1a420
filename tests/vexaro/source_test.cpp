// Every reader and size query takes a path or a source (a span of memory, or a file opened once),
// and all three give the same answer, whole files and cut ones alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "block_bytes.h"
#include "test_support.h"
#include "vexaro/vexaro.h"

using namespace testsupport;

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Answer {
    bool gave = false;
    PicError error = 0;
    std::uint32_t width = 0, height = 0;
    Bytes pixels;

    bool operator==(const Answer&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Answer& a) {
    return out << (a.gave ? "picture " : "none ") << a.width << " x " << a.height << ", error " << a.error << ", "
               << a.pixels.size() << " bytes";
}

// Takes the block; the size comes by reference, so it is read after the reader has written it.
Answer Take(PicHandle block, const std::uint32_t& width, const std::uint32_t& height) {
    Answer a;
    a.gave = block != nullptr;
    a.error = PicGetLastError();
    if (a.gave) a.width = width, a.height = height;
    a.pixels = TakeBlock(block);
    return a;
}

// One format's reader, palette reader (where it has one) and size query, in both forms.
struct Format {
    const char* name;
    const char* file;
    PicHandle (*read)(const char*, std::uint32_t*, std::uint32_t*);
    PicHandle (*readFrom)(PicSource*, std::uint32_t*, std::uint32_t*);
    PicHandle (*read8)(const char*, std::uint32_t*, std::uint32_t*, PicRGBQuad*);
    PicHandle (*read8From)(PicSource*, std::uint32_t*, std::uint32_t*, PicRGBQuad*);
    bool (*dims)(const char*, std::uint32_t*, std::uint32_t*);
    bool (*dimsFrom)(PicSource*, std::uint32_t*, std::uint32_t*);
};

PicHandle ReadGif(const char* path, std::uint32_t* w, std::uint32_t* h) {
    std::int32_t transparent = 0;
    return PicReadGIF(path, w, h, &transparent);
}
PicHandle ReadGifFrom(PicSource* source, std::uint32_t* w, std::uint32_t* h) {
    std::int32_t transparent = 0;
    return PicReadGIFFrom(source, w, h, &transparent);
}
PicHandle ReadGif8(const char* path, std::uint32_t* w, std::uint32_t* h, PicRGBQuad* palette) {
    return PicReadGIF8(path, w, h, nullptr, palette);
}
PicHandle ReadGif8From(PicSource* source, std::uint32_t* w, std::uint32_t* h, PicRGBQuad* palette) {
    return PicReadGIF8From(source, w, h, nullptr, palette);
}

const Format kFormats[] = {
    {"BMP", "p.bmp", PicReadBMP, PicReadBMPFrom, PicReadBMP8, PicReadBMP8From, PicGetBMPDims, PicGetBMPDimsFrom},
    {"PCX", "p.pcx", PicReadPCX, PicReadPCXFrom, PicReadPCX8, PicReadPCX8From, PicGetPCXDims, PicGetPCXDimsFrom},
    {"GIF", "p.gif", ReadGif, ReadGifFrom, ReadGif8, ReadGif8From, PicGetGIFDims, PicGetGIFDimsFrom},
    {"JPEG", "p.jpg", PicReadJPG, PicReadJPGFrom, nullptr, nullptr, PicGetJPGDims, PicGetJPGDimsFrom},
    {"PNG", "p.png", PicReadPNG, PicReadPNGFrom, PicReadPNG8, PicReadPNG8From, PicGetPNGDims, PicGetPNGDimsFrom},
    {"TIFF", "p.tif", PicReadTIFF, PicReadTIFFFrom, PicReadTIFF8, PicReadTIFF8From, PicGetTIFFDims,
     PicGetTIFFDimsFrom},
    {"WebP", "p.webp", PicReadWEBP, PicReadWEBPFrom, nullptr, nullptr, PicGetWEBPDims, PicGetWEBPDimsFrom},
};

// The same picture in every format the library writes: noise, and a palette of 256 entries.
void WriteAll(const TempDir& dir, std::uint32_t w, std::uint32_t h) {
    const Bytes rgb = Noise(std::size_t{w} * h * 3, 7);
    const Bytes indices = Noise(std::size_t{w} * h, 8);
    PicRGBQuad palette[256];
    for (int i = 0; i < 256; ++i)
        palette[i] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                      static_cast<std::uint8_t>(i * 7), 0};
    ASSERT_TRUE(PicWriteBMP8((dir / "p.bmp").c_str(), indices.data(), w, h, 8, 256, palette));
    ASSERT_TRUE(PicWritePCX8((dir / "p.pcx").c_str(), indices.data(), w, h, palette));
    ASSERT_TRUE(PicWriteGIF8((dir / "p.gif").c_str(), indices.data(), w, h, 0, -1, palette));
    PicClearJPGComments();
    ASSERT_TRUE(PicWriteJPG((dir / "p.jpg").c_str(), rgb.data(), w, h, 90, 1, 1));  // progressive
    ASSERT_TRUE(PicWritePNG8((dir / "p.png").c_str(), indices.data(), w, h, 256, palette, 0.0));
    ASSERT_TRUE(PicWriteTIFF8((dir / "p.tif").c_str(), indices.data(), w, h, palette));
    ASSERT_TRUE(PicWriteWEBP24((dir / "p.webp").c_str(), rgb.data(), w, h));
}

// What every form of every call answers for these bytes, checked to agree with the path forms;
// `path` holds the same bytes.
void ExpectFormsAgree(const Format& f, const std::string& path, const Bytes& bytes) {
    std::uint32_t w = 0, h = 0;
    const Answer byPath = Take(f.read(path.c_str(), &w, &h), w, h);
    std::uint32_t dw = 0, dh = 0;
    const bool dimsByPath = f.dims(path.c_str(), &dw, &dh);
    const PicError dimsError = PicGetLastError();
    if (byPath.gave) {
        EXPECT_TRUE(dimsByPath);
        EXPECT_EQ(dw, byPath.width);
        EXPECT_EQ(dh, byPath.height);
    }

    PicSource* memory = PicOpenMemory(bytes.data(), bytes.size());
    PicSource* file = PicOpenFile(path.c_str());
    ASSERT_NE(memory, nullptr);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(PicSourceSize(memory), static_cast<std::int64_t>(bytes.size()));
    EXPECT_EQ(PicSourceSize(file), static_cast<std::int64_t>(bytes.size()));
    for (PicSource* source : {memory, file}) {
        SCOPED_TRACE(source == memory ? "memory" : "opened file");
        // The size first, then the picture, then both again: one source serves every call.
        for (int round = 0; round < 2; ++round) {
            std::uint32_t sw = 0, sh = 0;
            EXPECT_EQ(f.dimsFrom(source, &sw, &sh), dimsByPath);
            EXPECT_EQ(PicGetLastError(), dimsError);
            if (dimsByPath) {
                EXPECT_EQ(sw, dw);
                EXPECT_EQ(sh, dh);
            }
            w = h = 0;
            EXPECT_EQ(Take(f.readFrom(source, &w, &h), w, h), byPath);
        }
        if (f.read8) {
            PicRGBQuad p1[256] = {}, p2[256] = {};
            std::uint32_t w1 = 0, h1 = 0, w2 = 0, h2 = 0;
            const Answer indexedByPath = Take(f.read8(path.c_str(), &w1, &h1, p1), w1, h1);
            EXPECT_EQ(Take(f.read8From(source, &w2, &h2, p2), w2, h2), indexedByPath);
            if (indexedByPath.gave) {
                EXPECT_EQ(std::memcmp(p1, p2, sizeof p1), 0);
            }
        }
    }
    PicCloseSource(memory);
    PicCloseSource(file);
}

TEST(Sources, PathMemoryAndOpenedFileGiveTheSameAnswers) {
    TempDir dir;
    WriteAll(dir, 61, 37);
    for (const Format& f : kFormats) {
        SCOPED_TRACE(f.name);
        const std::string path = dir / f.file;
        const Bytes bytes = ReadFile(path);
        ExpectFormsAgree(f, path, bytes);
        // Cut short at a few places, from inside the header to just before the end: each form
        // refuses alike or gives the same partial picture.
        for (std::size_t keep : {std::size_t{0}, std::size_t{7}, std::size_t{40}, bytes.size() / 2, bytes.size() - 1}) {
            SCOPED_TRACE("first " + std::to_string(keep) + " bytes");
            const Bytes cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(keep));
            const std::string cutPath = dir / ("cut-" + std::string(f.file));
            WriteFile(cutPath, cut);
            ExpectFormsAgree(f, cutPath, cut);
        }
    }
}

TEST(Sources, OpeningAndTheHead) {
    EXPECT_EQ(PicOpenMemory(nullptr, 5), nullptr);
    EXPECT_EQ(PicGetLastError(), kPicInvalidParameter);
    TempDir dir;
    EXPECT_EQ(PicOpenFile((dir / "missing.bmp").c_str()), nullptr);
    EXPECT_EQ(PicGetLastError(), kPicOpenFailed);
    EXPECT_EQ(PicOpenFile(nullptr), nullptr);
    EXPECT_EQ(PicGetLastError(), kPicOpenFailed);

    // A null source is a wrong argument, for readers and size queries alike.
    std::uint32_t w = 0, h = 0;
    EXPECT_EQ(PicReadBMPFrom(nullptr, &w, &h), nullptr);
    EXPECT_EQ(PicGetLastError(), kPicInvalidParameter);
    EXPECT_FALSE(PicGetPNGDimsFrom(nullptr, &w, &h));
    EXPECT_EQ(PicGetLastError(), kPicInvalidParameter);

    // The head is the first bytes, however many a shorter input has, and stays the same after a
    // reader has been through the source. A file's head longer than its read buffer grows it.
    Bytes big = Noise(300000, 3);
    big[0] = 'B', big[1] = 'M';
    WriteFile(dir / "big.bin", big);
    PicSource* memory = PicOpenMemory(big.data(), 10);
    PicSource* file = PicOpenFile((dir / "big.bin").c_str());
    ASSERT_NE(memory, nullptr);
    ASSERT_NE(file, nullptr);
    for (PicSource* source : {memory, file}) {
        const std::size_t length = source == memory ? 10 : big.size();
        for (std::size_t wanted : {std::size_t{2}, std::size_t{16}, std::size_t{200000}, std::size_t{400000}}) {
            PicBlockFree(PicReadBMPFrom(source, &w, &h));
            const std::uint8_t* head = nullptr;
            const std::size_t got = PicSourceHead(source, wanted, &head);
            ASSERT_EQ(got, std::min(wanted, length)) << wanted;
            EXPECT_TRUE(std::equal(head, head + got, big.begin())) << wanted;
        }
    }
    PicCloseSource(memory);
    PicCloseSource(file);
    PicCloseSource(nullptr);
}

}  // namespace
