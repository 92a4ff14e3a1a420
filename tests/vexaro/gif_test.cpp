#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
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
    std::int32_t transparent = -2;
    bool damaged = false;  // as the read report says
    Bytes pixels;
    std::vector<PicRGBQuad> palette = std::vector<PicRGBQuad>(256, PicRGBQuad{0, 0, 0, 0});
};

Decoded ReadRgb(const std::string& path) {
    Decoded d;
    PicHandle block = PicReadGIF(path.c_str(), &d.width, &d.height, &d.transparent);
    d.error = PicGetLastError();
    d.damaged = PicGetLastReadReport().damaged;
    if (!block) return d;
    d.pixels = testsupport::TakeBlock(block);
    d.ok = true;
    return d;
}

Decoded ReadIndexed(const std::string& path) {
    Decoded d;
    // The reader gets the address of a full 256-entry array, so an 8-bit index has an entry to
    // look up in ToRgb even when the file's own table is shorter.
    PicHandle block = PicReadGIF8(path.c_str(), &d.width, &d.height, &d.transparent, d.palette.data());
    d.error = PicGetLastError();
    if (!block) return d;
    d.pixels = testsupport::TakeBlock(block);
    d.ok = true;
    return d;
}

// giflib's own converter, over several files in one shell: the first image of each as RGB on
// its logical screen, whose size the caller knows.
std::vector<RgbPicture> DecodeManyWithGiflib(const std::vector<std::string>& paths,
                                             const std::vector<std::pair<std::uint32_t, std::uint32_t>>& sizes) {
    std::string command = "for f in";
    for (const auto& p : paths) command += " " + ShellQuote(p);
    command += "; do " + OracleProgram("gif2rgb") + " -1 \"$f\" 2>/dev/null || exit 1; done";
    const auto result = Run(command);
    std::vector<RgbPicture> pictures(paths.size());
    std::size_t total = 0;
    for (const auto& [w, h] : sizes) total += std::size_t{w} * h * 3;
    if (result.exitCode != 0 || result.output.size() != total) return pictures;
    std::size_t at = 0;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const std::size_t n = std::size_t{sizes[i].first} * sizes[i].second * 3;
        pictures[i] = {true, sizes[i].first, sizes[i].second,
                       Bytes(result.output.begin() + static_cast<long>(at), result.output.begin() + static_cast<long>(at + n))};
        at += n;
    }
    return pictures;
}

// A palette whose entries all differ, so a decoded colour names its index.
std::vector<PicRGBQuad> DistinctPalette() {
    // Each of the three colour values alone identifies the index: 255 - i and i plainly do, and i
    // * 37 modulo 256 does because 37 is odd. Index 10, for example, gets 245, 114 and 10. Swapped
    // channels therefore show up as wrong colours too.
    std::vector<PicRGBQuad> palette(256);
    for (unsigned i = 0; i < 256; ++i)
        palette[i] = {static_cast<std::uint8_t>(255 - i), static_cast<std::uint8_t>((i * 37) & 0xFF),
                      static_cast<std::uint8_t>(i), 0};
    return palette;
}

// Looks up each index without a bounds check, so the palette needs an entry for every index that
// occurs; the 256-entry palettes used here cover all values of a byte.
Bytes ToRgb(const Bytes& indices, const std::vector<PicRGBQuad>& palette) {
    Bytes rgb;
    rgb.reserve(indices.size() * 3);
    for (std::uint8_t i : indices) {
        rgb.push_back(palette[i].red);
        rgb.push_back(palette[i].green);
        rgb.push_back(palette[i].blue);
    }
    return rgb;
}

// ---------------------------------------------------------------------------------------------
// Hand-made files: a header, an optional extension, and a code stream packed from codes.

// Packs codes least significant bit first, widening them as a decoder's table grows, and cuts
// the bytes into data sub-blocks with the terminator.
Bytes CodeStream(unsigned minCodeSize, const std::vector<unsigned>& codes) {
    // Clear is the first code above the literals, end is clear + 1, and table entries start at
    // clear + 2. For code size 2 that makes 4, 5 and 6, with codes 3 bits wide at first.
    const unsigned clear = 1u << minCodeSize;
    unsigned width = minCodeSize + 1, nextFree = clear + 2;
    bool first = true;
    Bytes packed;
    std::uint32_t acc = 0;
    unsigned bits = 0;
    for (unsigned code : codes) {
        // For code size 2, the codes 4, 1, 2, 6, 5 take 3, 3, 3, 3 and 4 bits, since the entry
        // added at code 6 moves nextFree to 8. They add up to 0x5C8C, so the packed bytes are 8C
        // 5C and the result is 02 02 8C 5C 00. At most 7 bits wait between codes, so 32 bits are
        // ample.
        acc |= code << bits;
        bits += width;
        while (bits >= 8) {
            packed.push_back(static_cast<std::uint8_t>(acc));
            acc >>= 8;
            bits -= 8;
        }
        // The reset comes after the code has been packed, because a clear code itself still has
        // the width in force before it.
        if (code == clear) {
            width = minCodeSize + 1;
            nextFree = clear + 2;
            first = true;
        } else if (first) {
            // The first code after a clear adds no table entry, as the decoder has no earlier
            // string to extend. Counting one here would widen the codes one step too early.
            first = false;
        } else if (nextFree < 4096 && ++nextFree == (1u << width) && width < 12) {
            ++width;
        }
    }
    // Pads the last byte with zero bits in its upper end.
    if (bits) packed.push_back(static_cast<std::uint8_t>(acc));
    Bytes out{static_cast<std::uint8_t>(minCodeSize)};
    // A sub-block's length is one byte, so 255 is the largest piece. A length of 0 is the
    // terminator, and the loop never writes one, because it stops when no bytes are left.
    for (std::size_t i = 0; i < packed.size(); i += 255) {
        const std::size_t n = std::min<std::size_t>(255, packed.size() - i);
        out.push_back(static_cast<std::uint8_t>(n));
        out.insert(out.end(), packed.begin() + static_cast<long>(i), packed.begin() + static_cast<long>(i + n));
    }
    out.push_back(0);
    return out;
}

// What differs between the hand-made files. The screen and image sizes are separate so that a test
// can tell which of the two a read reports, and nothing here checks that data holds enough codes
// for width times height.
struct GifLayout {
    std::uint16_t screenWidth = 4, screenHeight = 4;
    std::uint16_t width = 4, height = 4;
    bool interlaced = false;
    Bytes beforeImage;  // extensions between the global table and the image
    Bytes data;         // code size byte and sub-blocks
};

// A GIF89a with a 4-entry global table: 0 black, 1 red, 2 green, 3 blue.
Bytes MakeGif(const GifLayout& s) {
    Bytes f{'G', 'I', 'F', '8', '9', 'a'};
    // GIF stores 16-bit values low byte first, so 1000 (0x03E8) is written as E8 03.
    auto put16 = [&f](unsigned v) {
        f.push_back(static_cast<std::uint8_t>(v));
        f.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    put16(s.screenWidth);
    put16(s.screenHeight);
    f.insert(f.end(), {0x81, 0, 0});  // global table of 4 entries
    f.insert(f.end(), {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255});
    f.insert(f.end(), s.beforeImage.begin(), s.beforeImage.end());
    f.push_back(0x2C);
    put16(0);
    put16(0);
    put16(s.width);
    put16(s.height);
    // Bit 0x40 marks the rows as interlaced. The bit for a local colour table stays clear, so the
    // image uses the global table.
    f.push_back(s.interlaced ? 0x40 : 0);
    f.insert(f.end(), s.data.begin(), s.data.end());
    f.push_back(0x3B);
    return f;
}

// ---------------------------------------------------------------------------------------------

TEST(GifReader, CorpusDecodesLikeImageMagickOrPillow) {
    // Files without an image at all: nothing to read.
    const std::map<std::string, PicError> noImage = {
        {"pygif-test-suite/max-size.gif", kPicReadFailed},
        {"pygif-test-suite/no-data.gif", kPicReadFailed},
        {"pygif-test-suite/zero-height.gif", kPicReadFailed},
        {"pygif-test-suite/zero-size.gif", kPicReadFailed},
        {"pygif-test-suite/zero-width.gif", kPicReadFailed},
    };
    // Our reading of each malformed file (tests/corpus/malformed.txt): the error, or a digest of
    // the RGB picture. No oracle is asked about these: a damaged file reads as each reader chooses.
    struct Pin {
        PicError error;
        std::uint64_t digest;
        bool damaged = false;
    };
    constexpr std::uint64_t kWhiteDot = 0x697fc87110c28c64u, kBlackDot = 0x5d1ee66e34429d67u;
    const std::map<std::string, Pin> pinned = {
        // Code sizes that cannot start a table, images without pixels.
        {"pillow/decompression_bomb.gif", {kPicInvalidGif, 0}},  // initial code size 143
        {"pygif-test-suite/overflow-codes.gif", {kPicInvalidGif, 0}},      // 12
        {"pygif-test-suite/overflow-codes-max.gif", {kPicInvalidGif, 0}},  // 255
        {"pillow/zero_width.gif", {kPicInvalidGif, 0}},
        {"pygif-test-suite/image-zero-height.gif", {kPicInvalidGif, 0}},
        {"pygif-test-suite/image-zero-size.gif", {kPicInvalidGif, 0}},
        {"pygif-test-suite/image-zero-width.gif", {kPicInvalidGif, 0}},
        {"safelibs-malformed/cve-2019-15133-zero-height-treescap.gif", {kPicInvalidGif, 0}},
        // The fault lies outside the pixels (an index past the table for the background or the
        // transparent colour, a comment that is not 7-bit text), or around them (data after the
        // end code, pixels past the image, no end code): the picture is the suite's own expected
        // frame, and Pillow and ImageMagick read it so.
        {"pygif-test-suite/invalid-background.gif", {0, kWhiteDot}},
        {"pygif-test-suite/invalid-transparent.gif", {0, 0x78b3b0d5ec371241u}},  // red, green, blue, white
        {"pygif-test-suite/invalid-ascii-comment.gif", {0, kWhiteDot}},
        {"pygif-test-suite/invalid-utf8-comment.gif", {0, kWhiteDot}},
        {"pygif-test-suite/extra-data.gif", {0, kWhiteDot}},
        {"pygif-test-suite/extra-pixels.gif", {0, kWhiteDot}},
        {"pygif-test-suite/no-eoi.gif", {0, kWhiteDot}},
        {"pygif-test-suite/no-clear-and-eoi.gif", {0, 0x83e7ad742990c078u}},  // two white pixels
        {"pillow/background_outside_palette.gif", {0, kBlackDot}},  // its one pixel is black
        // An image at or past the edge of its screen: the reader gives the image's own 2 x 2 red
        // pixels, where they go is the caller's business; both ImageMagick versions read them so.
        {"pygif-test-suite/image-outside-bg.gif", {0, 0x984d9af404366481u}},
        {"pygif-test-suite/image-overlap-bg.gif", {0, 0x984d9af404366481u}},
        // Pixels the data cannot give are left zero, as after a cut (the next test), and the file
        // is reported damaged: the first code lies past the table, so all four pixels are black.
        // An index past the colour table reads as black, as the transparency test shows.
        // ImageMagick read both so until a security update made it refuse them; Pillow refuses
        // the first and gives the second as grey 2; the suite expects a reader to show no frame.
        {"pygif-test-suite/invalid-code.gif", {0, 0x14e347315f8fca55u, true}},
        {"pygif-test-suite/invalid-colors.gif", {0, kBlackDot}},
        // Cut inside the data: the first 10 rows of treescap.gif, the rest left zero, as a viewer
        // shows a partial download. Both oracles refuse it.
        {"safelibs-malformed/cve-2005-2974-partial-treescap.gif", {0, 0xea7a9231e5c915d4u, true}},
    };
    const std::string root = Corpus("gif");
    std::vector<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.path().extension() == ".gif") files.push_back(fs::relative(e.path(), root).string());
    std::sort(files.begin(), files.end());
    ASSERT_GT(files.size(), 90u);
    for (const auto& [name, pin] : pinned) EXPECT_TRUE(IsMalformed("gif/" + name)) << name << " is pinned but not in the list";
    for (const auto& [name, error] : noImage) EXPECT_FALSE(IsMalformed("gif/" + name)) << name;

    std::vector<std::string> paths;
    for (const auto& name : files) paths.push_back(root + "/" + name);
    const std::vector<RgbPicture> pillow = DecodeManyWithPillow(paths);
    ASSERT_EQ(pillow.size(), files.size());

    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string& name = files[i];
        SCOPED_TRACE(name);
        const std::string& path = paths[i];
        const Decoded rgb = ReadRgb(path);
        const Decoded idx = ReadIndexed(path);
        const bool malformed = IsMalformed("gif/" + name);
        const auto pin = pinned.find(name);
        if (malformed && pin == pinned.end()) {
            ADD_FAILURE() << "a malformed file needs a pinned reading";
            continue;
        }
        const auto none = noImage.find(name);
        const PicError error = pin != pinned.end() ? pin->second.error : none != noImage.end() ? none->second : kPicOk;
        if (error != kPicOk) {
            EXPECT_FALSE(rgb.ok);
            EXPECT_EQ(rgb.error, error);
            EXPECT_EQ(idx.error, error);
            continue;
        }
        ASSERT_TRUE(rgb.ok) << "error " << rgb.error;
        ASSERT_TRUE(idx.ok);
        ASSERT_EQ(rgb.pixels.size(), std::size_t{rgb.width} * rgb.height * 3);
        ASSERT_EQ(idx.pixels.size(), std::size_t{rgb.width} * rgb.height);
        EXPECT_EQ(idx.transparent, rgb.transparent < 0 ? -1 : idx.transparent);
        // The indexed read agrees with the RGB read through the palette it returns, but for the
        // pixels a damaged file cannot give: zero in both, black in one and index 0 in the other.
        bool hasTable = false;
        for (const auto& q : idx.palette) hasTable = hasTable || q.red || q.green || q.blue;
        if (hasTable && !rgb.damaged) {
            EXPECT_EQ(ToRgb(idx.pixels, idx.palette), rgb.pixels);
        }

        if (malformed) {
            const std::uint64_t digest = PictureDigest(rgb.width, rgb.height, rgb.pixels);
            EXPECT_EQ(digest, pin->second.digest) << std::hex << digest;
            EXPECT_EQ(rgb.damaged, pin->second.damaged);
            continue;
        }
        EXPECT_FALSE(rgb.damaged);
        // Pillow first; ImageMagick where Pillow fails or composes a different canvas.
        RgbPicture oracle = pillow[i];
        if (!oracle.ok || oracle.rgb != rgb.pixels) oracle = DecodeWithImageMagick(path);
        ASSERT_TRUE(oracle.ok) << "neither oracle decodes it";
        EXPECT_EQ(oracle.width, rgb.width);
        EXPECT_EQ(oracle.height, rgb.height);
        EXPECT_TRUE(oracle.rgb == rgb.pixels) << "pixels differ from both Pillow and ImageMagick";
    }
}

TEST(GifReader, TruncatedDataKeepsDecodedPixelsAndZerosTheRest) {
    const Bytes whole = ReadFile(Corpus("gif/giflib-pic/treescap.gif"));
    const Decoded intact = ReadIndexed(Corpus("gif/giflib-pic/treescap.gif"));
    ASSERT_TRUE(intact.ok);
    ASSERT_NE(std::count(intact.pixels.begin(), intact.pixels.end(), 0), 0);
    // The LZW code size byte follows the 13-byte screen, the 48-byte table and the 10-byte descriptor.
    const std::size_t codeSizeAt = 13 + 48 + 10;
    ASSERT_EQ(whole[codeSizeAt - 10], 0x2C);

    TempDir dir;
    const std::string path = dir / "cut.gif";
    std::size_t previous = 0;
    for (std::size_t cut = 0; cut < whole.size(); cut += cut < 100 ? 1 : 5) {
        SCOPED_TRACE(cut);
        WriteFile(path, Bytes(whole.begin(), whole.begin() + static_cast<long>(cut)));
        const Decoded d = ReadIndexed(path);
        if (cut <= codeSizeAt) {
            EXPECT_FALSE(d.ok);
            EXPECT_TRUE(d.error == kPicInvalidGif || d.error == kPicReadFailed) << d.error;
            continue;
        }
        ASSERT_TRUE(d.ok) << d.error;
        ASSERT_EQ(d.pixels.size(), intact.pixels.size());
        // Every pixel is the intact one up to where the data ran out, then zero.
        std::size_t same = 0;
        while (same < d.pixels.size() && d.pixels[same] == intact.pixels[same]) ++same;
        EXPECT_TRUE(std::all_of(d.pixels.begin() + static_cast<long>(same), d.pixels.end(), [](auto v) { return v == 0; }));
        EXPECT_GE(same, previous);  // more data never decodes less
        previous = same;
        if (cut == codeSizeAt + 1) {
            EXPECT_EQ(same, 0u);
        }
    }
    WriteFile(path, Bytes(whole.begin(), whole.end() - 1));  // only the trailer missing
    EXPECT_EQ(ReadIndexed(path).pixels, intact.pixels);
    // The corpus's own cut copy decodes the same way.
    const Decoded partial = ReadIndexed(Corpus("gif/safelibs-malformed/cve-2005-2974-partial-treescap.gif"));
    ASSERT_TRUE(partial.ok);
    const auto mismatch = std::mismatch(partial.pixels.begin(), partial.pixels.end(), intact.pixels.begin());
    EXPECT_GT(mismatch.first - partial.pixels.begin(), 0);
    EXPECT_TRUE(std::all_of(mismatch.first, partial.pixels.end(), [](auto v) { return v == 0; }));
}

// One stream to decode. The codes are given as numbers, and CodeStream works out their widths, so
// a case can hold codes that are not valid at that point.
struct StreamCase {
    const char* what;
    std::uint16_t width, height;
    bool interlaced;
    unsigned minCodeSize;
    std::vector<unsigned> codes;
    PicError error;     // of the read
    Bytes expected;     // indices, when the read succeeds
};

// Two cases traced: in 4, 3, 6 the code 6 is not yet defined when it arrives, so it means the
// previous string plus its own first index, 3 3, giving 3 3 3. For interlaced height 5, the values
// 1, 2, 3, 1, 2 go to rows 0, 4, 2, 1, 3, which read from the top are 1, 1, 3, 2, 2. Streams that
// stop early still succeed, with zeros in the pixels not reached.
TEST(GifReader, HandMadeCodeStreams) {
    // Code size 2: clear 4, end 5, first free code 6.
    const std::vector<StreamCase> cases = {
        {"literals and a string", 4, 1, false, 2, {4, 1, 2, 6, 5}, kPicOk, {1, 2, 1, 2}},
        {"the code being defined (KwKwK)", 3, 1, false, 2, {4, 3, 6, 5}, kPicOk, {3, 3, 3}},
        {"interlaced, height 3: rows 0, 2, 1", 1, 3, true, 2, {4, 1, 2, 3, 5}, kPicOk, {1, 3, 2}},
        {"interlaced, height 1", 2, 1, true, 2, {4, 2, 1, 5}, kPicOk, {2, 1}},
        {"interlaced, height 5: rows 0, 4, 2, 1, 3", 1, 5, true, 2, {4, 1, 2, 3, 1, 2, 5}, kPicOk, {1, 1, 3, 2, 2}},
        {"repeated clears", 3, 1, false, 2, {4, 4, 1, 4, 4, 2, 4, 3, 5}, kPicOk, {1, 2, 3}},
        {"no clear code at the start", 2, 1, false, 2, {3, 1, 5}, kPicOk, {3, 1}},
        {"end code before the last row", 2, 2, false, 2, {4, 1, 2, 5}, kPicOk, {1, 2, 0, 0}},
        {"no end code", 2, 1, false, 2, {4, 2, 3}, kPicOk, {2, 3}},
        {"a code beyond the next free one stops the image", 4, 1, false, 2, {4, 1, 7, 3, 5}, kPicOk, {1, 0, 0, 0}},
        {"an end code as the first code", 2, 1, false, 2, {4, 5}, kPicOk, {0, 0}},
        {"a string code right after a clear", 2, 1, false, 2, {4, 6, 1, 5}, kPicOk, {0, 0}},
        {"largest code size: 11", 2, 1, false, 11, {2048, 3, 1, 2049}, kPicOk, {3, 1}},
        {"code size 12 cannot fit a 12-bit table", 2, 1, false, 12, {4096, 1, 4097}, kPicInvalidGif, {}},
        {"zero width", 0, 1, false, 2, {4, 5}, kPicInvalidGif, {}},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The screen keeps its default of 4 x 4 while the image size comes from the case, so the
        // size checks below also show that the image's size is the one reported.
        GifLayout gif;
        gif.width = c.width;
        gif.height = c.height;
        gif.interlaced = c.interlaced;
        gif.data = CodeStream(c.minCodeSize, c.codes);
        const std::string path = dir / "case.gif";
        WriteFile(path, MakeGif(gif));
        const Decoded d = ReadIndexed(path);
        EXPECT_EQ(d.error, c.error);
        if (c.error) {
            EXPECT_FALSE(d.ok);
            continue;
        }
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.width, c.width);
        EXPECT_EQ(d.height, c.height);
        EXPECT_EQ(d.pixels, c.expected);
    }
}

TEST(GifReader, LongestStringsAndAFullTableStayInBounds) {
    // 4093 codes each one longer than the last fill the table with strings up to 4094 bytes;
    // then the table is full and codes keep their 12 bits with no new entries.
    std::vector<unsigned> codes = {256, 9};
    // Each code is sent at the moment the decoder is about to define it, so it stands for the
    // previous string plus one more pixel: 258 is two pixels of index 9, 259 is three.
    for (unsigned c = 258; c < 4096; ++c) codes.push_back(c);
    for (int i = 0; i < 3; ++i) codes.push_back(4095);
    codes.push_back(257);
    std::size_t total = 1;
    // Code c stands for c - 256 pixels, up to 3839 for code 4095. With the first literal that
    // makes 7370880 pixels, and the three repeats of 4095 bring the total to 7382397.
    for (unsigned c = 258; c < 4096; ++c) total += c - 256;
    total += 3 * (4095 - 256);

    GifLayout gif;
    gif.width = 1000;
    // Rounds up to whole rows: 7382397 pixels need 7383 rows of 1000, which leaves 603 pixels at
    // the end that must stay zero.
    gif.height = static_cast<std::uint16_t>((total + 999) / 1000);
    gif.data = CodeStream(8, codes);
    TempDir dir;
    WriteFile(dir / "long.gif", MakeGif(gif));
    const Decoded d = ReadIndexed(dir / "long.gif");
    ASSERT_TRUE(d.ok);
    // Index 9 lies outside the 4-entry table and must come back unchanged. The count alone would
    // not show where the nines are; together with the zero tail checked next, it proves that they
    // fill the front without a gap.
    EXPECT_EQ(std::count(d.pixels.begin(), d.pixels.end(), 9), static_cast<long>(total));
    EXPECT_TRUE(std::all_of(d.pixels.begin() + static_cast<long>(total), d.pixels.end(), [](auto v) { return v == 0; }));
}

TEST(GifReader, TransparencyAndTheSizeQuerySkipExtensions) {
    // A comment, then a graphic control extension with the transparent flag and index 200... of
    // a 4-entry table: the index is taken as it is, an unsigned byte.
    const Bytes comment = {0x21, 0xFE, 3, 'h', 'i', '!', 0};
    const Bytes control = {0x21, 0xF9, 4, 0x01, 0, 0, 200, 0};
    GifLayout gif;
    gif.screenWidth = 9;
    gif.screenHeight = 7;
    gif.width = 2;
    gif.height = 1;
    gif.beforeImage = comment;
    gif.beforeImage.insert(gif.beforeImage.end(), control.begin(), control.end());
    gif.data = CodeStream(2, {4, 1, 3, 5});
    TempDir dir;
    WriteFile(dir / "t.gif", MakeGif(gif));

    const Decoded idx = ReadIndexed(dir / "t.gif");
    ASSERT_TRUE(idx.ok);
    EXPECT_EQ(idx.transparent, 200);
    const Decoded rgb = ReadRgb(dir / "t.gif");
    ASSERT_TRUE(rgb.ok);
    EXPECT_EQ(rgb.transparent, 0);  // entry 200 lies beyond the table: black
    EXPECT_EQ(rgb.pixels, (Bytes{255, 0, 0, 0, 0, 255}));

    gif.beforeImage = {0x21, 0xF9, 4, 0x01, 0, 0, 2, 0};
    WriteFile(dir / "t2.gif", MakeGif(gif));
    EXPECT_EQ(ReadRgb(dir / "t2.gif").transparent, 0 + 256 * 255 + 0);

    // The size query walks past the extensions and answers the image's size, not the screen's.
    std::uint32_t w = 0, h = 0;
    EXPECT_TRUE(PicGetGIFDims((dir / "t.gif").c_str(), &w, &h));
    EXPECT_EQ(PicGetLastError(), 0);
    EXPECT_EQ(w, 2u);
    EXPECT_EQ(h, 1u);
    EXPECT_TRUE(PicGetGIFDims(Corpus("gif/pillow/transparent.gif").c_str(), &w, &h));  // starts with XMP
    EXPECT_EQ(w, 200u);
    EXPECT_EQ(h, 150u);
}

TEST(GifReader, ArgumentAndFileErrors) {
    PicRGBQuad palette[256];
    std::uint32_t w, h;
    std::int32_t t;
    TempDir dir;
    WriteFile(dir / "junk.gif", Bytes{'G', 'I', 'F', '8', '8', 'a', 1, 0, 1, 0, 0, 0, 0});
    WriteFile(dir / "short.gif", Bytes{'G', 'I', 'F', '8', '9', 'a', 1, 0});
    WriteFile(dir / "shorttable.gif", Bytes{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x81, 0, 0, 1, 2, 3});
    WriteFile(dir / "noimage.gif", Bytes{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x21, 0xFE, 1, 'x', 0, 0x3B});
    // 65535 x 65535 in 30 bytes: the image descriptor's size, a code size and no data.
    WriteFile(dir / "huge.gif", Bytes{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x2C, 0, 0, 0, 0, 0xFF, 0xFF,
                                      0xFF, 0xFF, 0, 2, 2, 0x4C, 1, 0, 0, 0x3B});
    struct Case {
        const char* what;
        std::string path;
        PicRGBQuad* palette;
        PicError error;
        PicError dimsError;
    };
    const std::vector<Case> cases = {
        {"empty path", "", palette, kPicInvalidParameter, kPicOpenFailed},
        {"missing file", dir / "none.gif", palette, kPicOpenFailed, kPicOpenFailed},
        {"null palette", Corpus("gif/giflib-pic/treescap.gif"), nullptr, kPicInvalidParameter, kPicOk},
        {"bad version", dir / "junk.gif", palette, kPicInvalidGif, kPicReadFailed},
        {"short screen descriptor", dir / "short.gif", palette, kPicInvalidGif, kPicReadFailed},
        {"short colour table", dir / "shorttable.gif", palette, kPicInvalidGif, kPicReadFailed},
        {"no image before the end", dir / "noimage.gif", palette, kPicReadFailed, kPicReadFailed},
        {"more pixels than the ceiling", dir / "huge.gif", palette, kPicTooLarge, kPicTooLarge},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(PicReadGIF8(c.path.c_str(), &w, &h, &t, c.palette), nullptr);
        EXPECT_EQ(PicGetLastError(), c.error);
        if (c.palette) {
            EXPECT_EQ(PicReadGIF(c.path.c_str(), &w, &h, &t), nullptr);
            EXPECT_EQ(PicGetLastError(), c.error);
        }
        EXPECT_EQ(PicGetGIFDims(c.path.c_str(), &w, &h), c.dimsError == kPicOk);
        EXPECT_EQ(PicGetLastError(), c.dimsError);
    }
    EXPECT_EQ(PicReadGIF(nullptr, &w, &h, &t), nullptr);
    EXPECT_EQ(PicGetLastError(), kPicInvalidParameter);
}

// ---------------------------------------------------------------------------------------------
// The writer

// Reads back the codes of a written stream, all of one width (enough for short streams).
std::vector<unsigned> CodesOf(const Bytes& file, std::size_t dataAt, unsigned width) {
    Bytes packed;
    std::size_t i = dataAt;
    // dataAt must point at the first sub-block's length byte, just past the code size byte. The
    // walk ends at the zero length, so the stream needs its terminator.
    while (file[i] != 0) {
        packed.insert(packed.end(), file.begin() + static_cast<long>(i + 1),
                      file.begin() + static_cast<long>(i + 1 + file[i]));
        i += 1 + file[i];
    }
    std::vector<unsigned> codes;
    // Codes are taken low bit first, and bits too few for a whole code at the end are dropped as
    // padding. The fixed width holds only until the table grows past it, so callers should look no
    // further than the codes they know to be that wide.
    for (std::size_t bit = 0; bit + width <= packed.size() * 8; bit += width) {
        unsigned code = 0;
        for (unsigned b = 0; b < width; ++b)
            code |= ((packed[(bit + b) / 8] >> ((bit + b) % 8)) & 1u) << b;
        codes.push_back(code);
    }
    return codes;
}

TEST(GifWriter, FileLayout) {
    const auto palette = DistinctPalette();
    const Bytes pixels(6 * 4, 7);
    TempDir dir;
    struct Case {
        int transparent;
        const char* signature;
        Bytes control;
    };
    // Without a transparent index the file is a plain GIF87a. An index calls for a graphic control
    // extension, which exists only from GIF89a on, so signature and extension change together.
    for (const Case& c : {Case{-1, "GIF87a", {}}, Case{5, "GIF89a", {0x21, 0xF9, 0x04, 0x01, 0x00, 0x00, 0x05, 0x00}}}) {
        SCOPED_TRACE(c.transparent);
        const std::string path = dir / "w.gif";
        ASSERT_TRUE(PicWriteGIF8(path.c_str(), pixels.data(), 6, 4, 3, c.transparent, palette.data()));
        EXPECT_EQ(PicGetLastError(), 0);
        const Bytes f = ReadFile(path);
        ASSERT_GT(f.size(), 13u + 768 + c.control.size() + 11);
        EXPECT_EQ(std::string(f.begin(), f.begin() + 6), c.signature);
        // Width and height come low byte first. 0xF7 combines the global table bit, 7 for the
        // colour resolution and 7 for the table size, meaning 2 to the power of 8 entries. The 3
        // is the background index passed to the writer.
        EXPECT_EQ(Bytes(f.begin() + 6, f.begin() + 13), (Bytes{6, 0, 4, 0, 0xF7, 3, 0}));
        for (int i = 0; i < 256; ++i) {
            EXPECT_EQ(f[13 + 3 * i], palette[i].red);
            EXPECT_EQ(f[14 + 3 * i], palette[i].green);
            EXPECT_EQ(f[15 + 3 * i], palette[i].blue);
        }
        // The table ends at 781. The control extension, if present, adds 8 bytes; then come the
        // 10-byte descriptor and the code size byte, which is why the codes are read from at + 11.
        std::size_t at = 13 + 768;
        EXPECT_EQ(Bytes(f.begin() + static_cast<long>(at), f.begin() + static_cast<long>(at + c.control.size())), c.control);
        at += c.control.size();
        EXPECT_EQ(Bytes(f.begin() + static_cast<long>(at), f.begin() + static_cast<long>(at + 11)),
                  (Bytes{0x2C, 0, 0, 0, 0, 6, 0, 4, 0, 0, 8}));
        EXPECT_EQ(f[f.size() - 2], 0);
        EXPECT_EQ(f[f.size() - 1], 0x3B);
        // 24 pixels of one colour: clear, the pixel, then runs of 2, 3, 4, 5, 6 from the table, and
        // the last 3 pixels as the run of 3 again; then the end code.
        const auto codes = CodesOf(f, at + 11, 9);
        EXPECT_EQ(std::vector<unsigned>(codes.begin(), codes.begin() + 8),
                  (std::vector<unsigned>{256, 7, 258, 259, 260, 261, 262, 259}));
        EXPECT_EQ(codes[8], 257u);
    }
}

TEST(GifWriter, LiteralsClearBeforeTheCodeWidthWouldGrow) {
    // Pixels that never repeat go out as 9-bit literals with a clear after every 254 of them.
    Bytes pixels(600);
    // The factor 7 is odd, so the values repeat only after 256 pixels. That is longer than the 254
    // between two clears, so no pair of neighbours comes back while the table still knows it.
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 7);
    const auto palette = DistinctPalette();
    TempDir dir;
    ASSERT_TRUE(PicWriteGIF8((dir / "l.gif").c_str(), pixels.data(), 600, 1, 0, -1, palette.data()));
    const auto codes = CodesOf(ReadFile(dir / "l.gif"), 13 + 768 + 11, 9);
    std::vector<unsigned> expected = {256};
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        expected.push_back(pixels[i]);
        // After 254 literals a decoder has defined 253 entries, 258 to 510. One more would bring
        // the next free code to 512 and the width to 10 bits, so the clear has to come here. With
        // 600 pixels it falls after the 254th and the 508th.
        if ((i + 1) % 254 == 0) expected.push_back(256);
    }
    expected.push_back(257);
    ASSERT_GE(codes.size(), expected.size());
    EXPECT_EQ(std::vector<unsigned>(codes.begin(), codes.begin() + static_cast<long>(expected.size())), expected);
}

struct RoundTrip {
    const char* what;
    std::uint32_t width, height;
    Bytes pixels;
};

// Writes each picture, then checks that our reader, giflib and (unless told not to) ImageMagick
// and Pillow all read the indices back.
void ExpectOraclesReadBack(const std::vector<RoundTrip>& cases, bool slowOracles = true) {
    // The asserts in this function return from it alone and do not stop the test that called it.
    const auto palette = DistinctPalette();
    TempDir dir;
    std::vector<std::string> paths;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The current count is the file name, so picture 0 goes to 0.gif. The order of paths,
        // sizes and cases must stay the same, as the results are matched by position.
        paths.push_back(dir / (std::to_string(paths.size()) + ".gif"));
        sizes.emplace_back(c.width, c.height);
        ASSERT_TRUE(PicWriteGIF8(paths.back().c_str(), c.pixels.data(), c.width, c.height, 0, -1, palette.data()));
        const Bytes file = ReadFile(paths.back());
        // Follows the sub-block lengths from offset 792 and requires each block, and the length
        // byte after it, to lie inside the file. A forgiving decoder might hide a broken chain.
        for (std::size_t i = 13 + 768 + 11; file[i] != 0; i += 1 + file[i]) ASSERT_LT(i + 1 + file[i], file.size());
    }
    const auto giflib = DecodeManyWithGiflib(paths, sizes);
    // Without the slow oracles this is just a list of the right length; its entries are not looked
    // at, because the loop moves on before reaching them.
    const auto pillow = slowOracles ? DecodeManyWithPillow(paths) : std::vector<RgbPicture>(paths.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const RoundTrip& c = cases[i];
        SCOPED_TRACE(c.what);
        const Decoded ours = ReadIndexed(paths[i]);
        ASSERT_TRUE(ours.ok);
        EXPECT_EQ(ours.width, c.width);
        EXPECT_EQ(ours.height, c.height);
        EXPECT_TRUE(ours.pixels == c.pixels) << "our reader";
        const Bytes rgb = ToRgb(c.pixels, palette);
        ASSERT_TRUE(giflib[i].ok);
        EXPECT_TRUE(giflib[i].rgb == rgb) << "giflib";
        if (!slowOracles) continue;
        ASSERT_TRUE(pillow[i].ok);
        EXPECT_TRUE(pillow[i].rgb == rgb) << "Pillow";
        const RgbPicture magick = DecodeWithImageMagick(paths[i]);
        ASSERT_TRUE(magick.ok);
        EXPECT_TRUE(magick.rgb == rgb) << "ImageMagick";
    }
}

// The same seed gives the same picture on each run and platform, since the output of mt19937 is
// fixed by the standard and no distribution class is used. Runs are 1 to maxRun long, neighbouring
// runs may share a colour, and the last run is cut so that the size is exactly n.
Bytes RandomRuns(std::size_t n, unsigned colours, unsigned maxRun, std::uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes out;
    while (out.size() < n) {
        const auto v = static_cast<std::uint8_t>(rng() % colours);
        const std::size_t run = 1 + rng() % maxRun;
        out.insert(out.end(), std::min(run, n - out.size()), v);
    }
    return out;
}

TEST(GifWriter, SmallPicturesReadBackEverywhere) {
    // A photograph reduced to 128 and 64 colours by dropping low index bits.
    const Decoded photo = ReadIndexed(Corpus("gif/pillow/hopper.gif"));
    ASSERT_TRUE(photo.ok);
    Bytes photo128 = photo.pixels, photo64 = photo.pixels;
    for (auto& v : photo128) v >>= 1;
    for (auto& v : photo64) v >>= 2;

    std::vector<RoundTrip> cases = {
        {"1 x 1", 1, 1, {42}},
        {"one colour 300 x 300", 300, 300, Bytes(300 * 300, 200)},
        {"one colour 0xFF 17 x 3", 17, 3, Bytes(17 * 3, 255)},
        {"photo, 128 colours", photo.width, photo.height, photo128},
        {"photo, 64 colours", photo.width, photo.height, photo64},
        {"runs of up to 40, 256 colours, 255 x 257", 255, 257, RandomRuns(255 * 257, 256, 40, 1)},
        {"runs of up to 4000, 3 colours, 300 x 256", 300, 256, RandomRuns(300 * 256, 3, 4000, 2)},
    };
    ExpectOraclesReadBack(cases);
}

TEST(GifWriter, EveryWidthAndHeightReadsBackInGiflib) {
    const std::uint32_t sizes[] = {1, 2, 3, 8, 9, 255, 256, 257, 300};
    std::vector<std::string> names;
    std::vector<RoundTrip> cases;
    std::uint32_t seed = 10;
    for (std::uint32_t w : sizes) {
        for (std::uint32_t h : sizes) {
            // This leaves out 300 combined with 255, 256, 257 or itself, seven of the 81 pairs;
            // 257 x 257, with 66049 pixels, still runs.
            if (std::size_t{w} * h > 70000) continue;
            cases.push_back({nullptr, w, h, RandomRuns(std::size_t{w} * h, 5, 9, ++seed)});
            names.push_back(std::to_string(w) + " x " + std::to_string(h));
        }
    }
    // The text pointers are set only now, because names may move its strings while it grows, and a
    // pointer taken earlier could then be dangling.
    for (std::size_t i = 0; i < cases.size(); ++i) cases[i].what = names[i].c_str();
    ExpectOraclesReadBack(cases, false);
}

TEST(GifWriter, LongRunsForceClearsAtTheTableLimit) {
    // Runs of one colour are sent as runs 1, 2, 3, ... until 3837 codes fill the table
    // (3837 * 3838 / 2 = 7363203 pixels), then the coder clears and starts over.
    constexpr std::size_t kFullTable = 7363203;
    const std::uint32_t width = 4000, height = 1842;
    Bytes one(std::size_t{width} * height, 9);
    // A run that ends exactly where the table fills, a lone pixel, then the colour again: the
    // coder must not use codes of the cleared table (they would decode as the lone pixel's colour).
    Bytes boundary = one;
    // Up to here the picture is one run of 7363203 nines. The fill below starts three places on,
    // so after the lone 4 come two more nines, and then 4793 or so fours follow up to the end.
    boundary[kFullTable] = 4;
    std::fill(boundary.begin() + kFullTable + 3, boundary.end(), 4);
    // Then lone pixels near the end, in the run that follows.
    for (std::size_t at : {one.size() - 1, one.size() - 2, one.size() - 300, one.size() - 401}) boundary[at] = 77;
    ExpectOraclesReadBack({{"run ending where the table fills, lone pixels near the end", width, height, boundary}},
                          false);
}

TEST(GifWriter, ArgumentErrors) {
    const auto palette = DistinctPalette();
    const Bytes pixels(4, 1);
    TempDir dir;
    const std::string path = dir / "a.gif";
    EXPECT_FALSE(PicWriteGIF8(path.c_str(), nullptr, 2, 2, 0, -1, palette.data()));
    EXPECT_EQ(PicGetLastError(), kPicInvalidParameter);
    EXPECT_FALSE(PicWriteGIF8(path.c_str(), pixels.data(), 2, 2, 0, -1, nullptr));
    EXPECT_EQ(PicGetLastError(), kPicInvalidParameter);
    // Sizes the format cannot store are refused rather than written wrong.
    EXPECT_FALSE(PicWriteGIF8(path.c_str(), pixels.data(), 65536, 1, 0, -1, palette.data()));
    EXPECT_EQ(PicGetLastError(), kPicInvalidParameter);
    EXPECT_FALSE(PicWriteGIF8((dir / "no/such/dir.gif").c_str(), pixels.data(), 2, 2, 0, -1, palette.data()));
    EXPECT_EQ(PicGetLastError(), kPicOpenFailed);
    // On Linux, /dev/full opens normally but fails each write with "no space left", so this
    // reaches the write error rather than the open error. Buffered output may report it only when
    // flushed, so that result has to be checked too.
    EXPECT_FALSE(PicWriteGIF8("/dev/full", pixels.data(), 2, 2, 0, -1, palette.data()));
    EXPECT_EQ(PicGetLastError(), kPicWriteFailed);
}

}  // namespace
