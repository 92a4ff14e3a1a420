// What every reader says about damaged and cut files: the read report, the detail text, and
// that nothing reaches the terminal.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"
#include "vexaro/vexaro.h"

namespace {

using namespace testsupport;
using Bytes = std::vector<std::uint8_t>;

// What one reader call left behind, copied out so that it can still be compared after the block is
// freed and after later library calls on this thread.
struct Result {
    PicHandle block = nullptr;  // only compared with null: it is freed already
    PicError error = 0;
    std::uint32_t width = 0, height = 0;
    PicReadReport report{};
    std::string detail;
    Bytes pixels;
};

using Reader = std::function<PicHandle(const char*, std::uint32_t*, std::uint32_t*)>;

// Runs one reader and gathers its outcome. Error, report and detail are fetched straight after the
// reader, before the block calls, because they describe the latest call on this thread.
Result Read(const Reader& reader, const std::string& path) {
    Result r;
    r.report = {12345, true};  // the reader must set both
    r.block = reader(path.c_str(), &r.width, &r.height);
    r.error = PicGetLastError();
    r.report = PicGetLastReadReport();
    r.detail = PicGetLastErrorDetail();
    // A failed read leaves `pixels` empty. Otherwise the bytes are copied before the free, after
    // which `p` must not be used.
    if (r.block) {
        const auto* p = static_cast<const std::uint8_t*>(PicBlockLock(r.block));
        r.pixels.assign(p, p + PicBlockSize(r.block));
        PicBlockFree(r.block);
    }
    return r;
}

// Adapts the readers that also fill a palette to the common `Reader` shape. The palette lives only
// for the call and is dropped, so these tests compare indices, not colours.
Reader PaletteReader(PicHandle (*read)(const char*, std::uint32_t*, std::uint32_t*, PicRGBQuad*)) {
    return [read](const char* path, std::uint32_t* w, std::uint32_t* h) {
        PicRGBQuad palette[256] = {};
        return read(path, w, h, palette);
    };
}

// The flag is captured by value because the returned function outlives this call. Either way the
// transparent index is received and ignored.
Reader GifReader(bool indexed) {
    return [indexed](const char* path, std::uint32_t* w, std::uint32_t* h) {
        std::int32_t transparent = 0;
        PicRGBQuad palette[256] = {};
        return indexed ? PicReadGIF8(path, w, h, &transparent, palette) : PicReadGIF(path, w, h, &transparent);
    };
}

constexpr std::uint32_t kWidth = 48, kHeight = 64;

// `std::mt19937` gives the same sequence on every platform, so a seed names fixed bytes. Noise
// hardly compresses, so cutting a share of a file loses roughly that share of its rows.
Bytes Noise(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes out(n);
    for (auto& b : out) b = static_cast<std::uint8_t>(rng());
    return out;
}

// Entry i is gray level i, so different indices stay different colours when a reader expands them
// to RGB.
std::vector<PicRGBQuad> GrayPalette() {
    std::vector<PicRGBQuad> palette(256);
    for (unsigned i = 0; i < 256; ++i) palette[i] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i),
                                                     static_cast<std::uint8_t>(i), 0};
    return palette;
}

// A little-endian gray or palette TIFF, directory first, in strips of `rowsPerStrip` rows, so
// that cutting the file loses strips but keeps the directory.
Bytes StripTiff(const Bytes& indices, std::uint32_t width, std::uint32_t height, std::uint32_t rowsPerStrip,
                bool palette) {
    // Rounds up so that a short last strip is counted: 64 rows in strips of 4 give 16 strips, and
    // 65 rows would give 17.
    const std::uint32_t strips = (height + rowsPerStrip - 1) / rowsPerStrip;
    const unsigned entries = palette ? 10 : 9;
    // Each position follows from the sizes before it, so the order of writing below must match.
    // For 48 x 64 in 16 strips, gray has offsets at 122, counts at 186 and pixels at 250. With a
    // palette they are at 134, 198 and 1798, the colour map filling 262 to 1797.
    const std::uint32_t offsetsAt = 8 + 2 + entries * 12 + 4;
    const std::uint32_t countsAt = offsetsAt + 4 * strips;
    const std::uint32_t mapAt = countsAt + 4 * strips;
    const std::uint32_t dataAt = mapAt + (palette ? 3 * 256 * 2 : 0);
    Bytes f = {'I', 'I', 42, 0, 8, 0, 0, 0};
    const auto u16 = [&f](unsigned v) { f.push_back(v & 0xFF), f.push_back((v >> 8) & 0xFF); };
    const auto u32 = [&u16](std::uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
    // One 12-byte directory entry. A single 16-bit value sits in the first half of the value field
    // and is padded with zeros; otherwise the field holds a 32-bit value or the offset of an
    // array. The strip arrays are given by offset, which is right only for two or more strips.
    const auto entry = [&](unsigned tag, unsigned type, std::uint32_t count, std::uint32_t value) {
        u16(tag), u16(type), u32(count);
        if (type == 3 && count == 1) u16(value), u16(0);
        else u32(value);
    };
    // This count must equal the number of entries written below, and TIFF wants the tags in
    // ascending order, so the colour map entry comes last.
    u16(entries);
    entry(256, 4, 1, width);
    entry(257, 4, 1, height);
    entry(258, 3, 1, 8);
    entry(259, 3, 1, 1);                  // no compression
    entry(262, 3, 1, palette ? 3 : 1);    // palette or min-is-black
    entry(273, 4, strips, offsetsAt);     // StripOffsets
    entry(277, 3, 1, 1);                  // SamplesPerPixel
    entry(278, 4, 1, rowsPerStrip);
    entry(279, 4, strips, countsAt);      // StripByteCounts
    if (palette) entry(320, 3, 3 * 256, mapAt);
    // A next-directory offset of zero ends the chain: the file holds one picture.
    u32(0);
    for (std::uint32_t s = 0; s < strips; ++s) u32(dataAt + s * rowsPerStrip * width);
    // The last strip may have fewer rows than the others, so its byte count is taken from the rows
    // that remain.
    for (std::uint32_t s = 0; s < strips; ++s) u32(std::min(rowsPerStrip, height - s * rowsPerStrip) * width);
    // TIFF stores the colour map as 256 reds, then the greens, then the blues, 16 bits each.
    // Multiplying by 257 spreads 0..255 over the full range: 255 * 257 = 65535.
    for (int channel = 0; palette && channel < 3; ++channel)
        for (unsigned i = 0; i < 256; ++i) u16(i * 257);
    f.insert(f.end(), indices.begin(), indices.end());
    return f;
}

// One reader under test, with a writer for its input and what is expected once the file is cut.
struct Format {
    const char* name;
    Reader read;
    std::function<bool(const std::string&)> write;  // the whole picture
    double keep;                                     // share of the file the cut copy keeps
    bool blockWhenCut;                               // the reader still gives a picture
    bool rowsWhenCut = true;                         // some rows before the cut count as whole
    const char* says = "";                           // part of the detail of the cut file
};

TEST(ReadReport, CutFilesReportFewerRowsAndDamageWithoutPrintingAnything) {
    const Bytes rgb = Noise(std::size_t{kWidth} * kHeight * 3, 1);
    const Bytes indices = Noise(std::size_t{kWidth} * kHeight, 2);
    const auto palette = GrayPalette();
    // The writer is captured by value, since the parameter is gone by the time the returned
    // function runs; `rgb` outlives the table and can be a reference.
    const auto writeRgb = [&](auto writer) {
        return [&rgb, writer](const std::string& p) { return writer(p.c_str(), rgb.data(), kWidth, kHeight); };
    };
    const auto writeTiff = [&](bool withPalette) {
        return [&indices, withPalette](const std::string& p) {
            // With 4-row strips of 192 bytes, the gray file is 3322 bytes and its half keeps 1411
            // pixel bytes, seven whole strips. The palette file is 4870 bytes; a share of 0.7
            // keeps 1611 pixel bytes, eight whole strips.
            WriteFile(p, StripTiff(indices, kWidth, kHeight, 4, withPalette));
            return true;
        };
    };
    const Format formats[] = {
        {"JPEG", PicReadJPG,
         [&](const std::string& p) { return PicWriteJPG(p.c_str(), rgb.data(), kWidth, kHeight, 90, 1, 0); }, 0.5,
         true, true, "Premature end of JPEG file"},
        {"progressive JPEG", PicReadJPG,
         [&](const std::string& p) { return PicWriteJPG(p.c_str(), rgb.data(), kWidth, kHeight, 90, 1, 1); }, 0.5,
         true, false},  // every row lacks the later scans
        {"PNG", PicReadPNG,
         [&](const std::string& p) { return PicWritePNG24(p.c_str(), rgb.data(), kWidth, kHeight, 0); }, 0.5, false},
        {"PNG8", PaletteReader(PicReadPNG8),
         [&](const std::string& p) {
             return PicWritePNG8(p.c_str(), indices.data(), kWidth, kHeight, 256, palette.data(), 0);
         },
         0.5, false},
        {"TIFF", PicReadTIFF, writeTiff(false), 0.5, true},
        {"TIFF8", PaletteReader(PicReadTIFF8), writeTiff(true), 0.7, true},
        {"GIF", GifReader(false),
         [&](const std::string& p) {
             return PicWriteGIF8(p.c_str(), indices.data(), kWidth, kHeight, 0, -1, palette.data());
         },
         0.5, true},
        {"GIF8", GifReader(true),
         [&](const std::string& p) {
             return PicWriteGIF8(p.c_str(), indices.data(), kWidth, kHeight, 0, -1, palette.data());
         },
         0.5, true},
        {"PCX", PicReadPCX, writeRgb(PicWritePCX24), 0.5, false},
        {"PCX8", PaletteReader(PicReadPCX8),
         [&](const std::string& p) { return PicWritePCX8(p.c_str(), indices.data(), kWidth, kHeight, palette.data()); },
         0.5, false},
    };
    TempDir dir;
    // The capture spans the whole loop, so a message from any writer or reader, on whole or cut
    // files, fails the check at the end.
    testing::internal::CaptureStderr();
    for (const Format& f : formats) {
        SCOPED_TRACE(f.name);
        const std::string whole = dir / "whole", cut = dir / "cut";
        ASSERT_TRUE(f.write(whole));
        const Bytes bytes = ReadFile(whole);
        WriteFile(cut, Bytes(bytes.begin(), bytes.begin() + static_cast<long>(bytes.size() * f.keep)));

        // The whole file is read first: it proves that an intact file reports all rows and no
        // damage, and its pixels are the reference for the cut copy. Comparing two decodes also
        // suits JPEG, whose pixels differ from the source.
        const Result good = Read(f.read, whole);
        ASSERT_NE(good.block, nullptr) << good.error;
        EXPECT_EQ(good.report.rowsDecoded, kHeight);
        EXPECT_FALSE(good.report.damaged);
        EXPECT_EQ(good.detail, "");

        const Result bad = Read(f.read, cut);
        EXPECT_EQ(bad.block != nullptr, f.blockWhenCut) << bad.error;
        // Damage, a short row count and a detail text are required even of readers that return no
        // picture.
        EXPECT_TRUE(bad.report.damaged);
        EXPECT_LT(bad.report.rowsDecoded, kHeight);
        EXPECT_NE(bad.detail, "");
        EXPECT_NE(bad.detail.find(f.says), std::string::npos) << bad.detail;
        if (!bad.block) continue;
        EXPECT_EQ(bad.report.rowsDecoded > 0, f.rowsWhenCut) << bad.report.rowsDecoded;
        // The rows it counts are the picture's own.
        const std::size_t counted = std::size_t{bad.report.rowsDecoded} * (good.pixels.size() / kHeight);
        // A picture from a cut file keeps its full size. This must hold before the comparison
        // below, which would otherwise run past the shorter buffer.
        ASSERT_EQ(bad.pixels.size(), good.pixels.size());
        EXPECT_TRUE(std::equal(good.pixels.begin(), good.pixels.begin() + static_cast<long>(counted),
                               bad.pixels.begin()));
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(ReadReport, InterlacedGifCountsOnlyRowsThatAreWhole) {
    const Bytes indices = Noise(std::size_t{kWidth} * kHeight, 3);
    const auto palette = GrayPalette();
    TempDir dir;
    const std::string path = dir / "i.gif";
    ASSERT_TRUE(PicWriteGIF8(path.c_str(), indices.data(), kWidth, kHeight, 0, -1, palette.data()));
    Bytes bytes = ReadFile(path);
    // The image descriptor's flags follow the screen, the 256-entry table and 9 descriptor bytes.
    const std::size_t flags = 13 + 768 + 9;
    // Stops the test if something other than the image separator stands here, since the next line
    // would then patch an unrelated byte.
    ASSERT_EQ(bytes[flags - 9], 0x2C);
    bytes[flags] |= 0x40;
    // Interlaced, the file's rows are 0, 8, 16, ... then 4, 12, ...; the indices were given in
    // that order, so the picture is the same one with its rows moved.
    bytes.resize(bytes.size() * 6 / 10);
    WriteFile(path, bytes);
    // The indexed reader is used so that its pixels can be compared directly with the indices
    // written.
    const Result r = Read(GifReader(true), path);
    ASSERT_NE(r.block, nullptr);
    EXPECT_TRUE(r.report.damaged);
    ASSERT_GT(r.report.rowsDecoded, 0u);
    ASSERT_LT(r.report.rowsDecoded, kHeight);
    // Rows that equal the source row the file put there: at least as many as reported.
    std::vector<std::uint32_t> order;
    // Lists the picture row for each row in file order, by the four GIF passes of 8, 8, 16 and 32
    // rows: order[8] is 4, order[16] is 2 and order[32] is 1.
    for (auto [start, step] : {std::pair{0u, 8u}, {4u, 8u}, {2u, 4u}, {1u, 2u}})
        for (std::uint32_t y = start; y < kHeight; y += step) order.push_back(y);
    std::uint32_t whole = 0;
    for (std::uint32_t k = 0; k < kHeight; ++k)
        whole += std::equal(indices.begin() + k * kWidth, indices.begin() + (k + 1) * kWidth,
                            r.pixels.begin() + order[k] * kWidth);
    // The counts must be equal, so a reader fails whether it claims rows it did not decode or
    // leaves out rows it did. A chance match of 48 noise bytes is out of the question.
    EXPECT_EQ(whole, r.report.rowsDecoded);
}

TEST(ErrorDetail, FakeTiffIsQuietAndTheDetailIsPerCallAndPerThread) {
    TempDir dir;
    // A TIFF header whose first directory lies beyond the end of the 27-byte file.
    Bytes fake = {'I', 'I', 42, 0, 0x10, 0, 0, 0};
    // The directory offset 16 lands in the filler, so the entry count reads as 0xABAB = 43947,
    // with only nine bytes left after it.
    fake.resize(27, 0xAB);
    const std::string path = dir / "fake.tif";
    WriteFile(path, fake);
    std::uint32_t w = 1, h = 1;

    testing::internal::CaptureStderr();
    EXPECT_EQ(PicReadTIFF(path.c_str(), &w, &h), nullptr);
    EXPECT_NE(PicGetLastError(), 0);
    // Copied into a string because the next call on this thread replaces the detail.
    const std::string readDetail = PicGetLastErrorDetail();
    EXPECT_FALSE(PicGetTIFFDims(path.c_str(), &w, &h));
    const std::string dimsDetail = PicGetLastErrorDetail();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_NE(readDetail, "");
    // Both functions meet the same broken directory and must describe it in the same words.
    EXPECT_EQ(dimsDetail, readDetail);

    // Another thread's failure leaves this thread's detail alone; this thread's next call clears it.
    std::string otherDetail;
    // The detail is fetched inside the thread, as asking after the join would give this thread's
    // own. Joining at once also keeps the shared `w` and `h` free of races.
    std::thread([&] {
        PicReadPNG(path.c_str(), &w, &h);
        otherDetail = PicGetLastErrorDetail();
    }).join();
    EXPECT_NE(otherDetail, "");
    // The two texts must differ, or the next check could not tell a kept detail from one
    // overwritten by the other thread.
    EXPECT_NE(otherDetail, readDetail);
    EXPECT_EQ(PicGetLastErrorDetail(), readDetail);
    EXPECT_FALSE(PicGetTIFFDims((dir / "missing.tif").c_str(), &w, &h));
    EXPECT_EQ(PicGetLastError(), kPicOpenFailed);
    // A call that takes no file must leave the detail empty too.
    PicClearPNGText();
    EXPECT_STREQ(PicGetLastErrorDetail(), "");
}

}  // namespace
