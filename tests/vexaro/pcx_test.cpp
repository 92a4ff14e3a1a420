#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "block_bytes.h"
#include "test_support.h"
#include "vexaro/vexaro.h"

namespace {

using namespace testsupport;
using Bytes = std::vector<std::uint8_t>;

struct Decoded {
    bool ok = false;
    PicError error = 0;
    std::uint32_t width = 0, height = 0;
    Bytes pixels;
    std::vector<PicRGBQuad> palette = std::vector<PicRGBQuad>(256, PicRGBQuad{1, 2, 3, 4});
};

Decoded Take(PicHandle block, Decoded d) {
    d.error = PicGetLastError();
    if (!block) return d;
    d.pixels = testsupport::TakeBlock(block);
    d.ok = true;
    return d;
}

Decoded ReadRgb(const std::string& path) {
    Decoded d;
    PicHandle block = PicReadPCX(path.c_str(), &d.width, &d.height);
    return Take(block, std::move(d));
}

Decoded ReadIndexed(const std::string& path) {
    Decoded d;
    PicHandle block = PicReadPCX8(path.c_str(), &d.width, &d.height, d.palette.data());
    return Take(block, std::move(d));
}

Bytes ToRgb(const Bytes& indices, const std::vector<PicRGBQuad>& palette) {
    Bytes rgb;
    for (std::uint8_t i : indices) rgb.insert(rgb.end(), {palette[i].red, palette[i].green, palette[i].blue});
    return rgb;
}

RgbPicture DecodeWithNetpbm(const std::string& path) {
    return ParsePpm(Run(OracleProgram("pcxtoppm") + " " + ShellQuote(path) + " 2>/dev/null").output);
}

// A PCX file from its header fields, coded lines and whatever follows them.
struct PcxLayout {
    std::uint8_t manufacturer = 10, version = 5, bitsPerPixel = 8, planes = 1;
    std::uint16_t xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    std::uint16_t bytesPerLine = 2;
    Bytes colourMap;  // up to 48 bytes
    Bytes data;
    Bytes tail;
};

Bytes MakePcx(const PcxLayout& s) {
    Bytes f(128, 0);
    f[0] = s.manufacturer;
    f[1] = s.version;
    f[2] = 1;
    f[3] = s.bitsPerPixel;
    auto put16 = [&f](std::size_t at, unsigned v) {
        f[at] = static_cast<std::uint8_t>(v);
        f[at + 1] = static_cast<std::uint8_t>(v >> 8);
    };
    put16(4, s.xMin);
    put16(6, s.yMin);
    put16(8, s.xMax);
    put16(10, s.yMax);
    std::copy(s.colourMap.begin(), s.colourMap.end(), f.begin() + 16);
    f[65] = s.planes;
    put16(66, s.bytesPerLine);
    f.insert(f.end(), s.data.begin(), s.data.end());
    f.insert(f.end(), s.tail.begin(), s.tail.end());
    return f;
}

Bytes RandomRuns(std::size_t n, unsigned colours, unsigned maxRun, std::uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes out;
    while (out.size() < n) {
        const auto v = static_cast<std::uint8_t>(rng() % colours);
        out.insert(out.end(), std::min<std::size_t>(1 + rng() % maxRun, n - out.size()), v);
    }
    return out;
}

// ---------------------------------------------------------------------------------------------

TEST(PcxReader, CorpusDecodesLikeImageMagickOrPillow) {
    // Our reading of each malformed file (tests/corpus/malformed.txt), asked of no oracle: the
    // error, or a digest of the RGB picture.
    struct Pin {
        PicError error;
        std::uint64_t digest;
    };
    const std::map<std::string, Pin> pinned = {
        {"pillow/01r_00.pcx", {kPicInvalidPcx, 0}},                  // data ends before its last line
        {"pillow/ossfuzz-4836216264589312.pcx", {kPicInvalidPcx, 0}},  // 1 bit x 2 planes, 1 byte of data
        // 371 bytes a line where the format wants an even count: each line is taken at the
        // length the header states, which holds the 371 pixels; Pillow and ImageMagick agree.
        {"pillow/odd_stride.pcx", {kPicOk, 0x4eaabee69850014fu}},
    };
    // One-bit files: Pillow shows set bits white, ImageMagick black; we take the header's two
    // colours as the format says, so the indices are compared with Pillow's polarity.
    const std::vector<std::string> oneBit = {"kryptan-pcx/cga/CGA_BW.PCX", "pillow/pil184.pcx", "zigimg/test-bpp1.pcx"};

    const std::string root = Corpus("pcx");
    std::vector<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        std::string ext = e.path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
        if (ext == ".pcx") files.push_back(fs::relative(e.path(), root).string());
    }
    std::sort(files.begin(), files.end());
    ASSERT_GE(files.size(), 16u);
    for (const auto& [name, pin] : pinned) EXPECT_TRUE(IsMalformed("pcx/" + name)) << name << " is pinned but not in the list";

    for (const auto& name : files) {
        SCOPED_TRACE(name);
        const std::string path = root + "/" + name;
        const Decoded rgb = ReadRgb(path);
        const bool malformed = IsMalformed("pcx/" + name);
        const auto pin = pinned.find(name);
        if (malformed && pin == pinned.end()) {
            ADD_FAILURE() << "a malformed file needs a pinned reading";
            continue;
        }
        if (malformed && pin->second.error != kPicOk) {
            EXPECT_FALSE(rgb.ok);
            EXPECT_EQ(rgb.error, pin->second.error);
            continue;
        }
        ASSERT_TRUE(rgb.ok) << rgb.error;
        ASSERT_EQ(rgb.pixels.size(), std::size_t{rgb.width} * rgb.height * 3);
        const Decoded idx = ReadIndexed(path);
        const bool planes24 = rgb.pixels.size() > 0 && !idx.ok;
        if (planes24) {
            EXPECT_EQ(idx.error, kPicWrongBitDepth);
        } else {
            ASSERT_TRUE(idx.ok);
            EXPECT_EQ(ToRgb(idx.pixels, idx.palette), rgb.pixels);
        }

        if (malformed) {
            const std::uint64_t digest = PictureDigest(rgb.width, rgb.height, rgb.pixels);
            EXPECT_EQ(digest, pin->second.digest) << std::hex << digest;
            continue;
        }
        if (std::find(oneBit.begin(), oneBit.end(), name) != oneBit.end()) {
            const Bytes file = ReadFile(path);
            const RgbPicture pillow = DecodeWithPillow(path);
            ASSERT_TRUE(pillow.ok);
            ASSERT_EQ(pillow.rgb.size(), rgb.pixels.size());
            for (std::size_t i = 0; i < idx.pixels.size(); ++i) {
                ASSERT_EQ(idx.pixels[i], pillow.rgb[3 * i] == 255 ? 1 : 0) << "pixel " << i;
                ASSERT_EQ(rgb.pixels[3 * i], file[16 + 3 * idx.pixels[i]]);
            }
            continue;
        }
        RgbPicture oracle = DecodeWithImageMagick(path);
        ASSERT_TRUE(oracle.ok);
        EXPECT_EQ(oracle.width, rgb.width);
        EXPECT_EQ(oracle.height, rgb.height);
        EXPECT_TRUE(oracle.rgb == rgb.pixels) << "pixels differ from ImageMagick";
    }
}

struct LayoutCase {
    const char* what;
    PcxLayout file;
    PicError rgbError, indexedError;
    Bytes indices;  // expected from the 8-bit read
    Bytes rgb;      // expected from the RGB read (empty: not checked)
};

Bytes Gray256Tail(std::uint8_t marker) {
    Bytes tail{marker};
    for (int i = 0; i < 256; ++i) tail.insert(tail.end(), {static_cast<std::uint8_t>(255 - i), 0, static_cast<std::uint8_t>(i)});
    return tail;
}

TEST(PcxReader, Layouts) {
    // Colour map of the header: entry i is (i * 16, 0, 255 - i * 16).
    Bytes map;
    for (int i = 0; i < 16; ++i) map.insert(map.end(), {static_cast<std::uint8_t>(i * 16), 0, static_cast<std::uint8_t>(255 - i * 16)});
    auto file = [&map](std::uint8_t bits, std::uint8_t planes, std::uint16_t w, std::uint16_t h, std::uint16_t bpl,
                       Bytes data, std::uint8_t version = 5) {
        PcxLayout s;
        s.version = version;
        s.bitsPerPixel = bits;
        s.planes = planes;
        s.xMin = 3;  // the window need not start at 0
        s.xMax = static_cast<std::uint16_t>(3 + w - 1);
        s.yMax = static_cast<std::uint16_t>(h - 1);
        s.bytesPerLine = bpl;
        s.colourMap = map;
        s.data = std::move(data);
        return s;
    };
    auto withTail = [](PcxLayout s, Bytes tail) {
        s.tail = std::move(tail);
        return s;
    };
    const std::vector<LayoutCase> cases = {
        {"1 bit, 10 wide: the last two from the top of the second byte", file(1, 1, 10, 1, 2, {0xA5, 0x80}), 0, 0,
         {1, 0, 1, 0, 0, 1, 0, 1, 1, 0}, {}},
        {"2 bits packed", file(2, 1, 5, 1, 2, {0x1B, 0xC1, 0x80}), 0, 0, {0, 1, 2, 3, 2}, {}},
        {"4 bits packed, odd width", file(4, 1, 3, 1, 2, {0xC1, 0xF1, 0x20}), 0, 0, {15, 1, 2},
         {240, 0, 15, 16, 0, 239, 32, 0, 223}},
        {"1 bit x 2 planes", file(1, 2, 4, 1, 1, {0xA0, 0x60}), 0, 0, {1, 2, 3, 0}, {}},
        {"1 bit x 4 planes take the header's colours", file(1, 4, 2, 1, 1, {0x80, 0xC1, 0xC0, 0x40, 0xC1, 0xC0}), 0, 0, {11, 14},
         {176, 0, 79, 224, 0, 31}},
        {"8 bits, version 5, palette at the end", withTail(file(8, 1, 2, 1, 2, {5, 0xC1, 200}), Gray256Tail(12)), 0, 0, {5, 200},
         {250, 0, 5, 55, 0, 200}},
        {"8 bits, version 3: gray ramp despite the palette", withTail(file(8, 1, 2, 1, 2, {5, 0xC1, 200}, 3), Gray256Tail(12)),
         0, 0, {5, 200}, {5, 5, 5, 200, 200, 200}},
        {"8 bits, no 12 before the palette: gray ramp", withTail(file(8, 1, 2, 1, 2, {5, 0xC1, 200}), Gray256Tail(11)), 0, 0,
         {5, 200}, {5, 5, 5, 200, 200, 200}},
        {"24 bits: three planes; too deep for the 8-bit read", file(8, 3, 2, 1, 2, {1, 2, 3, 4, 5, 6}), 0,
         kPicWrongBitDepth, {}, {1, 3, 5, 2, 4, 6}},
        {"a run is cut at the end of its line, not carried over", file(8, 1, 2, 2, 2, {0xC3, 9, 0xC2, 7}), 0, 0,
         {9, 9, 7, 7}, {}},
        {"a run of 0 writes nothing", file(8, 1, 2, 1, 2, {0xC0, 9, 4, 5}), 0, 0, {4, 5}, {}},
        {"version 0 and 2 are read", file(8, 1, 1, 1, 2, {0xC2, 6}, 2), 0, 0, {6}, {}},
        {"version 1", file(8, 1, 1, 1, 2, {0xC2, 6}, 1), kPicInvalidPcx, kPicInvalidPcx, {}, {}},
        {"version 4", file(8, 1, 1, 1, 2, {0xC2, 6}, 4), kPicInvalidPcx, kPicInvalidPcx, {}, {}},
        {"lines shorter than the width", file(8, 1, 3, 1, 2, {1, 2, 3}), kPicInvalidPcx, kPicInvalidPcx, {}, {}},
        {"lines shorter than packed pixels need", file(1, 1, 9, 1, 1, {0xFF, 0xFF}), kPicInvalidPcx, kPicInvalidPcx, {}, {}},
        {"8 bits x 2 planes", file(8, 2, 1, 1, 2, {0xC4, 1}), kPicInvalidPcx, kPicInvalidPcx, {}, {}},
        {"1 bit x 3 planes", file(1, 3, 1, 1, 1, {1, 1, 1}), kPicInvalidPcx, kPicInvalidPcx, {}, {}},
        {"data ends inside a line", file(8, 1, 4, 2, 4, {0xC4, 1, 0xC2}), kPicInvalidPcx, kPicInvalidPcx, {}, {}},
        {"far more lines than the file can hold", file(8, 1, 60000, 60000, 60000, {0xFF, 1}), kPicInvalidPcx,
         kPicInvalidPcx, {}, {}},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir / "case.pcx";
        WriteFile(path, MakePcx(c.file));
        const Decoded rgb = ReadRgb(path);
        EXPECT_EQ(rgb.error, c.rgbError);
        EXPECT_EQ(rgb.ok, c.rgbError == 0);
        if (rgb.ok && !c.rgb.empty()) {
            EXPECT_EQ(rgb.pixels, c.rgb);
        }
        const Decoded idx = ReadIndexed(path);
        EXPECT_EQ(idx.error, c.indexedError);
        EXPECT_EQ(idx.ok, c.indexedError == 0);
        if (!idx.ok) continue;
        EXPECT_EQ(idx.width, c.file.xMax - c.file.xMin + 1u);
        EXPECT_EQ(idx.height, c.file.yMax - c.file.yMin + 1u);
        EXPECT_EQ(idx.pixels, c.indices);
        // Only the entries of the picture's depth are filled; the reserved bytes stay.
        const unsigned depth = c.file.bitsPerPixel * c.file.planes;
        EXPECT_EQ(idx.palette[0].reserved, 4);
        if (depth < 8) {
            EXPECT_EQ(idx.palette[(1u << depth) - 1].red, ((1u << depth) - 1) * 16);
            EXPECT_EQ(idx.palette[1u << depth].red, 3);  // untouched
        }
    }
}

TEST(PcxReader, HeaderAndArgumentErrors) {
    TempDir dir;
    PcxLayout good;
    good.xMin = 2;
    good.yMin = 5;
    good.xMax = 11;
    good.yMax = 5;
    good.bytesPerLine = 10;
    good.data = {0xCA, 1};
    WriteFile(dir / "good.pcx", MakePcx(good));
    PcxLayout bad = good;
    bad.manufacturer = 11;
    WriteFile(dir / "bad.pcx", MakePcx(bad));
    WriteFile(dir / "short.pcx", Bytes(100, 10));

    std::uint32_t w = 0, h = 0;
    EXPECT_TRUE(PicGetPCXDims((dir / "good.pcx").c_str(), &w, &h));
    EXPECT_EQ(PicGetLastError(), 0);
    EXPECT_EQ(w, 10u);
    EXPECT_EQ(h, 1u);
    struct Case {
        const char* what;
        const char* path;
        PicError error;
    };
    const std::string badPath = dir / "bad.pcx", shortPath = dir / "short.pcx", missing = dir / "none.pcx";
    PicRGBQuad palette[256];
    for (const Case& c : {Case{"manufacturer not 10", badPath.c_str(), kPicInvalidPcx},
                          Case{"shorter than a header", shortPath.c_str(), kPicInvalidPcx},
                          Case{"missing file", missing.c_str(), kPicOpenFailed},
                          Case{"null path", nullptr, kPicInvalidParameter}}) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(PicGetPCXDims(c.path, &w, &h));
        EXPECT_EQ(PicGetLastError(), c.error);
        EXPECT_EQ(PicReadPCX(c.path, &w, &h), nullptr);
        EXPECT_EQ(PicGetLastError(), c.error);
        EXPECT_EQ(PicReadPCX8(c.path, &w, &h, palette), nullptr);
        EXPECT_EQ(PicGetLastError(), c.error);
    }
    EXPECT_EQ(PicReadPCX8((dir / "good.pcx").c_str(), &w, &h, nullptr), nullptr);
    EXPECT_EQ(PicGetLastError(), kPicInvalidParameter);

    // A header claiming 65535 x 65535: the size query refuses it (the readers find the file too
    // short for it first).
    PcxLayout huge = good;
    huge.xMin = huge.yMin = 0;
    huge.xMax = huge.yMax = 0xFFFE;
    huge.bytesPerLine = 0xFFFF;
    WriteFile(dir / "huge.pcx", MakePcx(huge));
    EXPECT_FALSE(PicGetPCXDims((dir / "huge.pcx").c_str(), &w, &h));
    EXPECT_EQ(PicGetLastError(), kPicTooLarge);
}

TEST(PcxReader, OneBitWithTwoEqualHeaderColoursIsBlackAndWhite) {
    TempDir dir;
    const std::string path = dir / "bw.pcx";
    for (std::uint8_t level : {0, 90}) {
        SCOPED_TRACE(int{level});
        PcxLayout s;
        s.bitsPerPixel = 1;
        s.xMax = 3;
        s.bytesPerLine = 2;
        s.colourMap = Bytes(48, level);
        s.data = {0xA0, 0};
        WriteFile(path, MakePcx(s));
        EXPECT_EQ(ReadRgb(path).pixels, (Bytes{255, 255, 255, 0, 0, 0, 255, 255, 255, 0, 0, 0}));
        const Decoded idx = ReadIndexed(path);
        EXPECT_EQ(idx.pixels, (Bytes{1, 0, 1, 0}));
        EXPECT_EQ(idx.palette[0].red, 0);
        EXPECT_EQ(idx.palette[1].blue, 255);
    }
}

// ---------------------------------------------------------------------------------------------

TEST(PcxWriter, HeaderAndRunLengthCoding) {
    std::vector<PicRGBQuad> palette(256);
    for (int i = 0; i < 256; ++i) palette[i] = {static_cast<std::uint8_t>(i), 7, static_cast<std::uint8_t>(255 - i), 9};
    struct Case {
        const char* what;
        Bytes row;
        Bytes coded;
    };
    const std::vector<Case> cases = {
        {"odd width: a zero pad byte", {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5, 0}},
        {"200 equal bytes: three runs of 63 and one of 11", Bytes(200, 7), {0xFF, 7, 0xFF, 7, 0xFF, 7, 0xCB, 7}},
        {"a lone byte of 0xC0 or more is a run of 1", {0xC5, 0x3F}, {0xC1, 0xC5, 0x3F}},
        {"the pad byte joins a run of zeros", {0, 0, 0}, {0xC4, 0}},
        {"runs of 63 and 3", Bytes(66, 0xC0), {0xFF, 0xC0, 0xC3, 0xC0}},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto width = static_cast<std::uint32_t>(c.row.size());
        const std::string path = dir / "w.pcx";
        ASSERT_TRUE(PicWritePCX8(path.c_str(), c.row.data(), width, 1, palette.data()));
        EXPECT_EQ(PicGetLastError(), 0);
        const Bytes f = ReadFile(path);
        ASSERT_EQ(f.size(), 128 + c.coded.size() + 769);
        Bytes header(128, 0);
        header[0] = 10, header[1] = 5, header[2] = 1, header[3] = 8;
        header[8] = static_cast<std::uint8_t>(width - 1), header[12] = 96, header[14] = 96;
        header[65] = 1, header[66] = static_cast<std::uint8_t>((width + 1) & ~1u), header[68] = 1;
        EXPECT_EQ(Bytes(f.begin(), f.begin() + 128), header);
        EXPECT_EQ(Bytes(f.begin() + 128, f.end() - 769), c.coded);
        EXPECT_EQ(f[f.size() - 769], 12);
        EXPECT_EQ(Bytes(f.end() - 768, f.end() - 765), (Bytes{255, 7, 0}));  // red, green, blue of entry 0
        EXPECT_EQ(Bytes(f.end() - 3, f.end()), (Bytes{0, 7, 255}));
    }

    // 24-bit: each row is three plane lines, each coded on its own.
    const Bytes rgb = {1, 2, 3, 1, 2, 3, 1, 200, 3};
    ASSERT_TRUE(PicWritePCX24((dir / "w24.pcx").c_str(), rgb.data(), 3, 1));
    const Bytes f = ReadFile(dir / "w24.pcx");
    EXPECT_EQ(f[65], 3);
    EXPECT_EQ(f[66], 4);
    EXPECT_EQ(Bytes(f.begin() + 128, f.end()), (Bytes{0xC3, 1, 0, 0xC2, 2, 0xC1, 200, 0, 0xC3, 3, 0}));
}

TEST(PcxWriter, RoundTripsWithImageMagickAndNetpbm) {
    struct Size {
        std::uint32_t w, h;
    };
    std::vector<PicRGBQuad> palette(256);
    std::mt19937 rng(5);
    for (auto& q : palette) q = {static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng()), 0};
    TempDir dir;
    std::uint32_t seed = 0;
    for (const Size s : {Size{1, 1}, Size{5, 3}, Size{301, 120}}) {
        SCOPED_TRACE(std::to_string(s.w) + " x " + std::to_string(s.h));
        const std::size_t n = std::size_t{s.w} * s.h;
        const Bytes indices = RandomRuns(n, 256, 70, ++seed);
        const Bytes rgb = RandomRuns(n * 3, 256, 5, ++seed);

        // Ours, read by them and by us.
        const std::string p8 = dir / "ours8.pcx", p24 = dir / "ours24.pcx";
        ASSERT_TRUE(PicWritePCX8(p8.c_str(), indices.data(), s.w, s.h, palette.data()));
        ASSERT_TRUE(PicWritePCX24(p24.c_str(), rgb.data(), s.w, s.h));
        const Bytes rgbOf8 = ToRgb(indices, palette);
        for (const auto& [path, expected] : {std::pair{p8, rgbOf8}, std::pair{p24, rgb}}) {
            const RgbPicture magick = DecodeWithImageMagick(path);
            ASSERT_TRUE(magick.ok);
            EXPECT_TRUE(magick.rgb == expected) << path << " in ImageMagick";
            const RgbPicture netpbm = DecodeWithNetpbm(path);
            ASSERT_TRUE(netpbm.ok);
            EXPECT_TRUE(netpbm.rgb == expected) << path << " in netpbm";
            EXPECT_TRUE(ReadRgb(path).pixels == expected) << path << " in ours";
        }
        const Decoded back = ReadIndexed(p8);
        ASSERT_TRUE(back.ok);
        EXPECT_TRUE(back.pixels == indices);
        for (int i = 0; i < 256; ++i) {
            EXPECT_EQ(back.palette[i].red, palette[i].red);
            EXPECT_EQ(back.palette[i].blue, palette[i].blue);
        }

        // Theirs, read by us: ImageMagick and ppmtopcx choose their own layouts by the colours.
        const std::string ppm = dir / "src.ppm";
        for (const Bytes& source : {rgb, rgbOf8, ToRgb(RandomRuns(n, 2, 9, ++seed), palette),
                                    ToRgb(RandomRuns(n, 16, 9, ++seed), palette)}) {
            WritePpm(ppm, s.w, s.h, source.data());
            const std::string fromMagick = dir / "im.pcx", fromNetpbm = dir / "netpbm.pcx";
            ASSERT_EQ(testsupport::Run(OracleProgram("convert") + " " + ShellQuote(ppm) + " " + ShellQuote(fromMagick)).exitCode, 0);
            ASSERT_EQ(testsupport::Run("/usr/bin/ppmtopcx " + ShellQuote(ppm) + " > " + ShellQuote(fromNetpbm) + " 2>/dev/null").exitCode, 0);
            for (const std::string& path : {fromMagick, fromNetpbm}) {
                const Decoded ours = ReadRgb(path);
                ASSERT_TRUE(ours.ok) << path << " error " << ours.error;
                EXPECT_EQ(ours.width, s.w);
                EXPECT_EQ(ours.height, s.h);
                EXPECT_TRUE(ours.pixels == source) << path;
            }
        }
    }
}

TEST(PcxWriter, ArgumentErrors) {
    const Bytes pixels(12, 1);
    PicRGBQuad palette[256] = {};
    TempDir dir;
    const std::string path = dir / "a.pcx", noFolder = dir / "no/x.pcx";
    const std::uint8_t* px = pixels.data();
    struct Case {
        const char* what;
        std::function<bool()> write;
        PicError error;
    };
    const std::vector<Case> cases = {
        {"null path", [&] { return PicWritePCX8(nullptr, px, 2, 2, palette); }, kPicInvalidParameter},
        {"null indices", [&] { return PicWritePCX8(path.c_str(), nullptr, 2, 2, palette); }, kPicInvalidParameter},
        {"null palette", [&] { return PicWritePCX8(path.c_str(), px, 2, 2, nullptr); }, kPicInvalidParameter},
        {"null pixels", [&] { return PicWritePCX24(path.c_str(), nullptr, 2, 2); }, kPicInvalidParameter},
        {"zero width", [&] { return PicWritePCX24(path.c_str(), px, 0, 2); }, kPicInvalidParameter},
        // 65535 needs a line of 65536 bytes, which the header's 16 bits cannot say.
        {"width beyond the header", [&] { return PicWritePCX8(path.c_str(), px, 65535, 1, palette); }, kPicInvalidParameter},
        {"no such folder", [&] { return PicWritePCX24(noFolder.c_str(), px, 2, 2); }, kPicOpenFailed},
        {"disk full", [&] { return PicWritePCX24("/dev/full", px, 2, 2); }, kPicWriteFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(c.write());
        EXPECT_EQ(PicGetLastError(), c.error);
    }
}

}  // namespace
