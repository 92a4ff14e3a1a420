#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "test_support.h"
#include "decoded_block.h"
#include "vexaro/vexaro.h"

using namespace testsupport;

namespace {

using Decoded = DecodedBlock;

Decoded ReadTiff(const std::string& path) { return DecodeWith(PicReadTIFF, path); }

// The largest difference between two bytes at the same place. Vectors of unequal length give 1000,
// above the 255 that two bytes can differ by, so a size mismatch fails whatever the tolerance. Two
// empty vectors give 0.
int MaxDifference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    if (a.size() != b.size()) return 1000;
    int worst = 0;
    // Both bytes are promoted to int before the subtraction, so a negative difference survives
    // until abs.
    for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
    return worst;
}

// Repeatable test bytes. The i / 7 term stops the sequence from repeating every 256 bytes: index 0
// gives 0, while index 256 gives 7936 + 36, which is 36 after the cut to a byte. A row or strip
// put in the wrong place therefore shows up.
std::vector<std::uint8_t> Pattern(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 31 + i / 7);
    return v;
}

TEST(TiffRead, CorpusFilesReadLikeImageMagickReadsThem) {
    // ImageMagick un-premultiplies associated alpha; libtiff's RGBA interface gives colours
    // already multiplied, which is the picture flattened over black.
    const struct {
        const char* file;
        int tolerance;
    } cases[] = {
        {"libtiff/rgb-3c-8b.tiff", 0},
        {"libtiff/rgb-3c-16b.tiff", 1},
        {"libtiff/minisblack-1c-8b.tiff", 0},
        {"libtiff/minisblack-1c-16b.tiff", 1},
        {"libtiff/miniswhite-1c-1b.tiff", 0},
        {"libtiff/palette-1c-1b.tiff", 0},
        {"libtiff/palette-1c-4b.tiff", 1},  // 16-bit map: libtiff cuts, ImageMagick rounds
        {"libtiff/palette-1c-8b.tiff", 1},
        {"libtiff/32bpp-None.tiff", 1},
        {"libtiff/32bpp-None-jpeg.tiff", 0},
        {"libtiff/quad-lzw-compat.tiff", 0},
        {"libtiff/quad-tile.jpg.tiff", 3},
        {"libtiff/test_two_ifds.tif", 0},
        {"pillow/hopper.tif", 0},
        {"pillow/hopper_lzw.tif", 0},
        {"pillow/hopper_bigtiff.tif", 0},
        {"pillow/hopper_g4.tif", 0},
        {"pillow/hopper2.tif", 0},
        {"pillow/hopper4.tif", 0},
        {"pillow/16bit.MM.deflate.tif", 1},
        {"pillow/multipage.tiff", 0},
        {"pillow/tiff_tiled_planar_lzw.tiff", 0},
        {"pillow/tiff_16bit_RGBa.tiff", 1},
        {"pillow/tiff_strip_ycbcr_jpeg_2x2_sampling.tif", 3},
        {"pillow/tiff_tiled_ycbcr_jpeg_2x2_sampling.tif", 3},
        {"zigimg/sample-pal8-packbits.tiff", 0},
        {"zigimg/sample-grayscale8-packbits.tiff", 0},
        {"zigimg/sample-rgba-packbits.tiff", 1},
        {"zigimg/big-endian/sample-pal8-raw.tiff", 0},
    };
    for (const auto& c : cases) EXPECT_FALSE(IsMalformed(std::string("tiff/") + c.file)) << c.file << " is pinned below instead";
    // One ImageMagick run for the whole table: the first page of each, alpha removed over
    // black, as a sequence of binary PPMs.
    std::string command = OracleProgram("convert");
    for (const auto& c : cases) command += " " + ShellQuote(Corpus(std::string("tiff/") + c.file) + "[0]");
    const std::string ppms =
        testsupport::Run(command + " -strip -background black -alpha remove -depth 8 ppm:- 2>/dev/null").output;
    std::size_t offset = 0;
    for (const auto& c : cases) {
        const Decoded d = ReadTiff(Corpus(std::string("tiff/") + c.file));
        ASSERT_NE(d.block, nullptr) << c.file << " error " << d.error;
        EXPECT_EQ(d.error, 0);
        const std::string header = "P6\n" + std::to_string(d.width) + " " + std::to_string(d.height) + "\n255\n";
        ASSERT_EQ(ppms.compare(offset, header.size(), header), 0) << c.file << ": size differs from ImageMagick's";
        offset += header.size();
        const RgbPicture im = ParsePpm(header + ppms.substr(offset, d.rgb.size()));
        offset += d.rgb.size();
        ASSERT_TRUE(im.ok) << c.file;
        EXPECT_LE(MaxDifference(d.rgb, im.rgb), c.tolerance) << c.file;
    }
    EXPECT_EQ(offset, ppms.size());
}

TEST(TiffRead, GrayWithAlphaInSeparatePlanesReadsAsLibtiffsOwnConverterDoes) {
    // ImageMagick paints this one green; libtiff's tiff2rgba is the reference here.
    TempDir dir;
    const std::string file = Corpus("tiff/libtiff/minisblack-2c-8b-alpha.tiff");
    const std::string converted = dir / "rgb.tif";
    ASSERT_EQ(testsupport::Run(OracleProgram("tiff2rgba") + " -n -c none " + ShellQuote(file) + " " + ShellQuote(converted)).exitCode, 0);
    const Decoded d = ReadTiff(file);
    const RgbPicture reference = DecodeWithImageMagick(converted);
    ASSERT_TRUE(reference.ok);
    EXPECT_EQ(d.width, reference.width);
    EXPECT_LE(MaxDifference(d.rgb, reference.rgb), 0);
}

TEST(TiffRead, MatchesLibtiffsOwnReferenceDecodeExactly) {
    const Decoded d = ReadTiff(Corpus("tiff/libtiff/rgb-3c-8b.tiff"));
    const auto ppm = ReadFile(Corpus("tiff/libtiff/rgb-3c-8b.ppm"));
    const RgbPicture reference = ParsePpm(std::string(ppm.begin(), ppm.end()));
    ASSERT_TRUE(reference.ok);
    EXPECT_EQ(d.width, reference.width);
    EXPECT_EQ(d.rgb, reference.rgb);
}

TEST(TiffRead, MalformedFilesReadAsPinnedAndForeignFilesGiveErrors) {
    // Our reading of each malformed file (tests/corpus/malformed.txt), asked of no oracle: the
    // error, or a digest of the picture with what the read report says of it.
    struct Pin {
        const char* file;
        PicError error;
        std::uint64_t digest;
        bool damaged;
        const char* sameAs;  // a well-formed file with the same first page, or nullptr
    };
    const Pin pins[] = {
        // No first directory to read: libtiff cannot open the file, its offset lies past the end.
        {"pillow/seek_too_large.tif", kPicOpenFailed, 0, false, nullptr},
        // Strip tables of the wrong length: there is nothing to place the pixels by.
        {"pillow/libtiff_segfault.tif", kPicInvalidTiff, 0, false, nullptr},
        // The last strip inflates to 16 rows where 4 are left: the 4 are the picture's, the rest
        // is dropped, as Pillow, ImageMagick and libtiff's tools all read it.
        {"libtiff/deflate-last-strip-extra-data.tiff", kPicOk, 0xfddd647118ca8a55u, false, nullptr},
        // Directory chains that loop: only the first page is read, so the loop is never walked;
        // it is the same as the first page of a file whose two directories do not loop.
        {"libtiff/test_ifd_loop_to_first.tif", kPicOk, 0xc091e86efdad0e58u, false, "libtiff/test_two_ifds.tif"},
        {"libtiff/test_ifd_loop_to_self.tif", kPicOk, 0xb698a87ea6251251u, false, nullptr},
        // Fax codes that overflow the first line: no row decodes, the read report says damaged,
        // and the two rows stay white, as libtiff's tiff2rgba gives them.
        {"libtiff/testfax3_bug_513.tiff", kPicOk, 0x6f870ce4c1306b07u, true, nullptr},
    };
    const std::vector<std::string> listed = testsupport::MalformedUnder("tiff/");
    std::vector<std::string> inTable;
    for (const Pin& p : pins) inTable.push_back(std::string("tiff/") + p.file);
    std::sort(inTable.begin(), inTable.end());
    EXPECT_EQ(inTable, listed) << "every malformed TIFF is pinned here, and only those";

    for (const Pin& p : pins) {
        SCOPED_TRACE(p.file);
        const Decoded d = ReadTiff(Corpus(std::string("tiff/") + p.file));
        const PicReadReport report = PicGetLastReadReport();
        EXPECT_EQ(d.error, p.error);
        if (p.error != kPicOk) {
            EXPECT_EQ(d.block, nullptr);
            EXPECT_EQ(d.width, 0u);
            continue;
        }
        ASSERT_NE(d.block, nullptr);
        const std::uint64_t digest = PictureDigest(d.width, d.height, d.rgb);
        EXPECT_EQ(digest, p.digest) << std::hex << digest;
        EXPECT_EQ(report.damaged, p.damaged);
        EXPECT_EQ(report.rowsDecoded, p.damaged ? 0u : d.height);
        if (p.sameAs) {
            const Decoded same = ReadTiff(Corpus(std::string("tiff/") + p.sameAs));
            EXPECT_EQ(PictureDigest(same.width, same.height, same.rgb), p.digest) << p.sameAs;
        }
    }

    const Decoded foreign = ReadTiff(Corpus("png/pngsuite/basn2c08.png"));
    EXPECT_EQ(foreign.block, nullptr);
    EXPECT_NE(foreign.error, 0);
    std::uint32_t w = 5, h = 5;
    EXPECT_FALSE(PicGetTIFFDims(Corpus("png/pngsuite/basn2c08.png").c_str(), &w, &h));
    EXPECT_EQ(PicGetLastError(), kPicOpenFailed);
    EXPECT_EQ(w, 0u);
    EXPECT_TRUE(PicGetTIFFDims(Corpus("tiff/libtiff/quad-tile.jpg.tiff").c_str(), &w, &h));
    EXPECT_EQ(PicGetLastError(), 0);
    EXPECT_EQ(w, 512u);
    EXPECT_EQ(h, 384u);
}

// A little-endian TIFF of one strip whose header claims width x height.
std::vector<std::uint8_t> TinyTiff(std::uint32_t width, std::uint32_t height) {
    // The byte-order mark II, the number 42 and the offset of the first directory, 8, which is
    // directly after this header.
    std::vector<std::uint8_t> f = {'I', 'I', 42, 0, 8, 0, 0, 0};
    const auto u16 = [&](unsigned v) { f.push_back(v & 0xFF), f.push_back((v >> 8) & 0xFF); };
    const auto u32 = [&](std::uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
    // Writes one 12-byte directory entry with a count of 1. Type 3 is a 16-bit value, which fills
    // the first two bytes of the four-byte value field and needs two bytes of padding; type 4
    // fills all four.
    const auto entry = [&](unsigned tag, unsigned type, std::uint32_t value) {
        u16(tag), u16(type), u32(1);
        if (type == 3) u16(value), u16(0);
        else u32(value);
    };
    u16(8);                      // entries
    entry(256, 4, width);        // ImageWidth
    entry(257, 4, height);       // ImageLength
    entry(258, 3, 8);            // BitsPerSample
    entry(259, 3, 1);            // no compression
    entry(262, 3, 1);            // min-is-black
    // The header takes 8 bytes, the entry count 2, eight entries 96 and the next-directory link 4,
    // so the pixels start at byte 110. Adding an entry means changing both this sum and the count
    // above.
    entry(273, 4, 8 + 2 + 8 * 12 + 4);  // StripOffsets: right after the directory
    // As many rows per strip as the picture has rows, so there is one strip at any claimed height.
    entry(278, 4, height);       // RowsPerStrip
    // Stays 16 whatever size is claimed. That is exactly right for 4 x 4 and far too little for
    // the huge sizes, whose files stay tiny on disk.
    entry(279, 4, 16);           // StripByteCounts
    u32(0);                      // no next directory
    // Gray values 0, 16 and so on up to 240, so the last pixel of a 4 x 4 picture is 240.
    for (int i = 0; i < 16; ++i) f.push_back(static_cast<std::uint8_t>(i * 16));
    return f;
}

// A 4 x 4 gray TIFF in two strips of two rows; `sameData` points both strips at the first one's
// bytes.
std::vector<std::uint8_t> TwoStripTiff(bool sameData, std::uint32_t secondLength = 8) {
    // The header stops before the directory offset, which is added below once the layout is known,
    // because here the directory comes last.
    std::vector<std::uint8_t> f = {'I', 'I', 42, 0};
    const auto u16 = [&](unsigned v) { f.push_back(v & 0xFF), f.push_back((v >> 8) & 0xFF); };
    const auto u32 = [&](std::uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
    // Unlike the entry in the one-strip builder, this takes a count. Two 32-bit values do not fit
    // in the four-byte field, so for the strip tables the value is the file offset of an array.
    const auto entry = [&](unsigned tag, unsigned type, std::uint32_t count, std::uint32_t value) {
        u16(tag), u16(type), u32(count);
        if (type == 3) u16(value), u16(0);
        else u32(value);
    };
    // The layout in bytes: pixels at 8, the two strip offsets at 24, the two strip lengths at 32
    // and the directory at 40. The writes below must keep this order and these sizes.
    constexpr std::uint32_t kStrips = 8, kOffsets = kStrips + 16, kCounts = kOffsets + 8, kDirectory = kCounts + 8;
    u32(kDirectory);
    for (int i = 0; i < 16; ++i) f.push_back(static_cast<std::uint8_t>(i * 16));  // the two strips
    // The strips start at 8 and 16 when separate, or both at 8 when shared.
    u32(kStrips), u32(sameData ? kStrips : kStrips + 8);                             // StripOffsets
    u32(8), u32(secondLength);                                                       // StripByteCounts
    u16(8);
    entry(256, 4, 1, 4);  // ImageWidth
    entry(257, 4, 1, 4);  // ImageLength
    entry(258, 3, 1, 8);  // BitsPerSample
    entry(259, 3, 1, 1);  // no compression
    entry(262, 3, 1, 1);  // min-is-black
    entry(273, 4, 2, kOffsets);
    // Four rows at two per strip make two strips, each of 2 x 4 = 8 bytes.
    entry(278, 4, 1, 2);  // RowsPerStrip
    entry(279, 4, 2, kCounts);
    u32(0);
    return f;
}

// Strips that take their data from the same bytes are refused before any is decoded; strips
// next to each other are not, even when one ends where the next begins.
TEST(TiffRead, StripsSharingTheirDataAreRefused) {
    TempDir dir;
    // The separate strips cover bytes 8 to 15 and 16 to 23, touching without overlapping. The case
    // with length 3 covers 8 to 10 inside 8 to 15, so a partial overlap must be refused too, not
    // just identical ranges.
    const struct {
        bool sameData;
        std::uint32_t secondLength;
        bool refused;
    } cases[] = {{false, 8, false}, {true, 8, true}, {true, 3, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sameData);
        const std::string path = dir / "strips.tif";
        WriteFile(path, TwoStripTiff(c.sameData, c.secondLength));
        const Decoded d = ReadTiff(path);
        EXPECT_EQ(d.block == nullptr, c.refused);
        if (c.refused) {
            EXPECT_EQ(d.error, kPicInvalidTiff);
            // The error code alone could come from other damage; the word in the detail text ties
            // the refusal to the shared data.
            EXPECT_NE(std::string(PicGetLastErrorDetail()).find("share"), std::string::npos) << PicGetLastErrorDetail();
        } else {
            // 4 x 4 pixels of three bytes each; index 45 is the red byte of pixel 15.
            ASSERT_EQ(d.rgb.size(), 48u);
            EXPECT_EQ(d.rgb[45], 240);  // the last pixel comes from the second strip
        }
    }
}

TEST(TiffRead, HugeDimensionsAreRefusedBeforeAllocating) {
    TempDir dir;
    const std::string ok = dir / "small.tif";
    // The same builder with an honest size must decode first, so the refusals below can be put
    // down to the claimed dimensions and not to a malformed file.
    WriteFile(ok, TinyTiff(4, 4));
    const Decoded small = ReadTiff(ok);
    ASSERT_NE(small.block, nullptr) << small.error;
    EXPECT_EQ(small.rgb[15 * 3], 240);  // the fixture itself is sound

    // Past the pixel ceiling, far past it, and past what 32 bits can multiply.
    for (auto [w, h] : {std::pair{16385u, 16385u}, std::pair{70000u, 70000u}, std::pair{0x10000u, 0x10000u}}) {
        const std::string path = dir / "huge.tif";
        // 0x10000 x 0x10000 is exactly 2 to the 32nd, which wraps to 0 in 32-bit arithmetic and
        // would slip under a ceiling check done that way. 70000 x 70000 wraps as well, to
        // 605032704.
        WriteFile(path, TinyTiff(w, h));
        const Decoded d = ReadTiff(path);
        EXPECT_EQ(d.block, nullptr) << w;
        EXPECT_EQ(d.error, kPicTooLarge) << w;
        std::uint32_t rw = 1, rh = 1;
        EXPECT_FALSE(PicGetTIFFDims(path.c_str(), &rw, &rh)) << w;
        EXPECT_EQ(PicGetLastError(), kPicTooLarge) << w;
        EXPECT_EQ(rw, 0u);
    }
    // The size query answers up to the ceiling itself.
    for (const std::uint64_t w : {kPicMaxPixels, kPicMaxPixels + 1}) {
        const std::string path = dir / "line.tif";
        // With a height of 1 the width equals the pixel count, so the two cases sit exactly on the
        // ceiling and one past it. The strip holds just 16 bytes, so the size is queried but the
        // picture is not read.
        WriteFile(path, TinyTiff(static_cast<std::uint32_t>(w), 1));
        std::uint32_t rw = 0, rh = 0;
        EXPECT_EQ(PicGetTIFFDims(path.c_str(), &rw, &rh), w == kPicMaxPixels) << w;
        EXPECT_EQ(rw, w == kPicMaxPixels ? w : 0u);
    }
}

TEST(TiffWrite, RgbFileCarriesTheFixedTagsAndReadsBack) {
    TempDir dir;
    // A row takes 41 x 3 = 123 bytes, and libtiff's default strip of about 8 KB holds 66 such
    // rows, the Rows/Strip value expected below. 300 rows therefore need five strips, the last one
    // partly filled.
    const std::uint32_t w = 41, h = 300;  // several default-size strips
    const auto rgb = Pattern(std::size_t{w} * h * 3);
    const std::string path = dir / "out.tif";
    ASSERT_TRUE(PicWriteTIFF24(path.c_str(), rgb.data(), w, h));
    EXPECT_EQ(PicGetLastError(), 0);

    const std::string info = testsupport::Run("tiffinfo " + ShellQuote(path) + " 2>&1").output;
    for (const char* line : {"Image Width: 41 Image Length: 300", "Bits/Sample: 8", "Compression Scheme: None",
                             "Photometric Interpretation: RGB color", "Orientation: row 0 top, col 0 lhs",
                             "Samples/Pixel: 3", "Rows/Strip: 66", "Resolution: 0, 0 (unitless)",
                             "Planar Configuration: single image plane",
                             "Software: Vexdyn / Vexaro, using 3.4beta037"})
        EXPECT_NE(info.find(line), std::string::npos) << line << "\n" << info;

    EXPECT_EQ(ReadTiff(path).rgb, rgb);
    // A second decoder reads the file as well, so a mistake shared by our writer and reader cannot
    // hide.
    EXPECT_EQ(DecodeWithImageMagick(path).rgb, rgb);
    // Not a palette file: the index reader gives no block.
    PicRGBQuad palette[256];
    std::uint32_t rw = 0, rh = 0;
    EXPECT_EQ(PicReadTIFF8(path.c_str(), &rw, &rh, palette), nullptr);
    EXPECT_EQ(PicGetLastError(), kPicWrongBitDepth);
}

TEST(TiffWrite, PaletteFileCarriesTheColourMapAndReadsBackBothWays) {
    TempDir dir;
    const std::uint32_t w = 23, h = 17;
    const auto indices = Pattern(std::size_t{w} * h);
    PicRGBQuad palette[256];
    for (int i = 0; i < 256; ++i)
        palette[i] = {static_cast<std::uint8_t>(i * 5), static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                      0};
    palette[1] = {0x10, 0x80, 0xFF, 0};  // blue, green, red
    const std::string path = dir / "pal.tif";
    ASSERT_TRUE(PicWriteTIFF8(path.c_str(), indices.data(), w, h, palette));

    const std::string info = testsupport::Run("tiffinfo -c " + ShellQuote(path) + " 2>&1").output;
    EXPECT_NE(info.find("Photometric Interpretation: palette color"), std::string::npos) << info;
    EXPECT_NE(info.find("Samples/Pixel: 1"), std::string::npos) << info;
    // red 0xFF x 257, green 0x80 x 257, blue 0x10 x 257
    EXPECT_NE(info.find("     1: 65535 32896  4112"), std::string::npos) << info;
    EXPECT_NE(info.find("Software: Vexdyn / Vexaro, using 3.4beta037"), std::string::npos);

    const Decoded rgb = ReadTiff(path);
    ASSERT_EQ(rgb.rgb.size(), indices.size() * 3);
    for (std::size_t i = 0; i < indices.size(); ++i) {
        const PicRGBQuad& q = palette[indices[i]];
        ASSERT_EQ(rgb.rgb[i * 3], q.red) << i;
        ASSERT_EQ(rgb.rgb[i * 3 + 1], q.green) << i;
        ASSERT_EQ(rgb.rgb[i * 3 + 2], q.blue) << i;
    }

    PicRGBQuad back[256] = {};
    std::uint32_t rw = 0, rh = 0;
    PicHandle block = PicReadTIFF8(path.c_str(), &rw, &rh, back);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(rw, w);
    EXPECT_EQ(rh, h);
    ASSERT_EQ(PicBlockSize(block), indices.size());
    EXPECT_EQ(std::memcmp(PicBlockLock(block), indices.data(), indices.size()), 0);
    PicBlockUnlock(block);
    PicBlockFree(block);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(back[i].red, palette[i].red) << i;
        EXPECT_EQ(back[i].green, palette[i].green) << i;
        EXPECT_EQ(back[i].blue, palette[i].blue) << i;
    }

    // Another writer's 8-bit palette TIFF, PackBits-compressed, reads as the same indices
    // that its RGB rendering shows.
    const std::string other = Corpus("tiff/zigimg/sample-pal8-packbits.tiff");
    block = PicReadTIFF8(other.c_str(), &rw, &rh, back);
    ASSERT_NE(block, nullptr) << PicGetLastError();
    const auto* idx = static_cast<const std::uint8_t*>(PicBlockLock(block));
    const Decoded shown = ReadTiff(other);
    for (std::size_t i = 0; i < std::size_t{rw} * rh; ++i) {
        ASSERT_EQ(shown.rgb[i * 3], back[idx[i]].red) << i;
        ASSERT_EQ(shown.rgb[i * 3 + 2], back[idx[i]].blue) << i;
    }
    PicBlockUnlock(block);
    PicBlockFree(block);
}

TEST(TiffWrite, InvalidArgumentsAndUnwritablePaths) {
    TempDir dir;
    // One RGB pixel, or a single index for the palette writer. The huge widths claim far more than
    // these three bytes, so those calls must fail before reading any pixels.
    const std::uint8_t px[3] = {1, 2, 3};
    PicRGBQuad palette[256] = {};
    const std::string path = dir / "x.tif";
    // The folders in between are never created, so opening the file must fail.
    const std::string missingDir = dir / "no/such/x.tif";
    const struct {
        const char* what;
        // Held as a callable so that the write happens inside the loop, directly before its error
        // is read. Calls made while building the table would overwrite each other's last error.
        // The /dev/full case opens normally on Linux but fails on writing, and is still reported
        // as a failed open.
        std::function<bool()> call;
        PicError error;
    } cases[] = {
        {"no pixels", [&] { return PicWriteTIFF24(path.c_str(), nullptr, 1, 1); }, kPicInvalidParameter},
        {"no path", [&] { return PicWriteTIFF24(nullptr, px, 1, 1); }, kPicInvalidParameter},
        {"zero width", [&] { return PicWriteTIFF24(path.c_str(), px, 0, 1); }, kPicInvalidParameter},
        {"zero height", [&] { return PicWriteTIFF8(path.c_str(), px, 1, 0, palette); }, kPicInvalidParameter},
        {"no palette", [&] { return PicWriteTIFF8(path.c_str(), px, 1, 1, nullptr); }, kPicInvalidParameter},
        {"missing folder", [&] { return PicWriteTIFF24(missingDir.c_str(), px, 1, 1); }, kPicOpenFailed},
        {"header cannot be written", [&] { return PicWriteTIFF24("/dev/full", px, 1, 1); }, kPicOpenFailed},
        // A row no buffer can hold is refused before the caller's pixels are touched.
        {"huge width", [&] { return PicWriteTIFF24(path.c_str(), px, 0xFFFFFFFFu, 1); }, kPicOutOfMemory},
        {"huge palette width", [&] { return PicWriteTIFF8(path.c_str(), px, 0xFFFFFFFFu, 2, palette); },
         kPicOutOfMemory},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(c.call()) << c.what;
        EXPECT_EQ(PicGetLastError(), c.error) << c.what;
    }
}

}  // namespace
