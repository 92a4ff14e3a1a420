/*
 * Checks the library's WebP reader, writer and size query, with Google's command-line WebP tools
 * as the reference. Read tests build a file in a temporary folder, decode it through PicReadWEBP
 * and compare the pixels with dwebp's output or with the source noise. Write tests encode seeded
 * noise losslessly and demand the same bytes back, while refusal tests feed in bad arguments, cut
 * files and headers assembled by hand. A test reuses one output name for its cases, so each file
 * has to be written, read and judged before the next case starts.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "refusal_check.h"
#include "decoded_block.h"
#include "test_support.h"
#include "vexaro/vexaro.h"

using namespace testsupport;

namespace {

// Written as a number, so the oversized cases below pin the value that callers of PicGetLastError
// see.
constexpr PicError kTooLarge = 61;  // "Picture too large"

// The exit status is the whole verdict. In a chain joined with &&, the redirection covers the last
// command alone, but a failure of an earlier one still makes the result false.
bool Make(const std::string& commandLine) { return testsupport::Run(commandLine + " >/dev/null 2>&1").exitCode == 0; }

// Set up before main runs, so Corpus must not rely on run-time initialised globals of another
// source file.
const std::string kCorpusPhoto = Corpus("jpeg/libjpeg-turbo/testorig.jpg");  // 227 x 149

// What dwebp makes of a file as a PPM: the reference decoder's RGB.
RgbPicture Dwebp(const std::string& path, const TempDir& dir) {
    // The name is fixed and each call overwrites it, which works because the bytes are read back
    // before returning.
    const std::string ppm = dir / "dwebp.ppm";
    // A failed run gives a default picture, so callers assert ok before they compare pixels.
    if (!Make("dwebp -ppm " + ShellQuote(path) + " -o " + ShellQuote(ppm))) return {};
    const auto bytes = ReadFile(ppm);
    return ParsePpm(std::string(bytes.begin(), bytes.end()));
}

// A picture with alpha whose colour varies where alpha is 0, so a decoder that premultiplies,
// blends or drops those colours shows it.
std::string WriteRgbaPng(const TempDir& dir, std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> rgba(std::size_t{w} * h * 4);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            // The casts wrap modulo 256: at x = 60 red is 420 - 256 = 164. Alpha falls into three
            // vertical bands; for w = 61 columns 0 to 19 get 0, 20 to 39 get 128 and 40 to 60 get
            // 255.
            std::uint8_t* p = &rgba[(std::size_t{y} * w + x) * 4];
            p[0] = static_cast<std::uint8_t>(x * 7);
            p[1] = static_cast<std::uint8_t>(y * 5);
            p[2] = static_cast<std::uint8_t>(x * y);
            p[3] = static_cast<std::uint8_t>(x < w / 3 ? 0 : x < 2 * w / 3 ? 128 : 255);
        }
    const std::string path = dir / "alpha.png";
    // EXPECT rather than ASSERT, because ASSERT macros return void and this function returns a
    // string. After a failed write the path is still returned.
    EXPECT_TRUE(PicWritePNG(path.c_str(), rgba.data(), w, h, w * 4, 8, 0, nullptr, 6, 0.0, 0, 0));
    return path;
}

// The C++ standard fixes the output of mt19937 for a given seed, so a failing picture can be
// rebuilt from its size and seed alone. Each byte is the low eight bits of one draw.
std::vector<std::uint8_t> Noise(std::uint32_t w, std::uint32_t h, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> rgb(std::size_t{w} * h * 3);
    for (auto& b : rgb) b = static_cast<std::uint8_t>(random());
    return rgb;
}

// ---------------------------------------------------------------------------------------------

TEST(WebpRead, EveryKindOfFileMatchesDwebp) {
    MIREL_REQUIRE_TOOL("cwebp", "webp");
    MIREL_REQUIRE_TOOL("dwebp", "webp");
    TempDir dir;
    const std::string photo = ShellQuote(kCorpusPhoto);
    const std::string alpha = ShellQuote(WriteRgbaPng(dir, 61, 37));
    const std::string webp = dir / "case.webp";
    const std::string profile = dir / "profile.icc";  // webpmux stores it unchecked: any bytes do
    WriteFile(profile, std::vector<std::uint8_t>(10000, 0x42));
    struct Case {
        const char* name;
        std::string command;
    };
    // Each command leaves out its final output option, which the loop appends. In the profile case
    // that option therefore lands on webpmux, and cwebp writes to the separate .plain file first.
    const Case cases[] = {
        {"lossy", "cwebp -q 75 " + photo},
        {"lossy, sharp colour conversion", "cwebp -q 90 -sharp_yuv " + photo},
        {"lossless", "cwebp -lossless " + photo},
        {"lossy with alpha", "cwebp -q 75 " + alpha},
        {"lossy with alpha, exact colours", "cwebp -q 75 -exact " + alpha},
        {"lossless with alpha", "cwebp -lossless " + alpha},
        {"lossless with alpha, exact colours", "cwebp -lossless -exact " + alpha},
        // An extended header (VP8X) and 10 kB of profile before the picture's own header.
        {"with a colour profile", "cwebp -lossless " + photo + " -o " + ShellQuote(webp + ".plain") +
                                      " && webpmux -set icc " + ShellQuote(profile) + " " +
                                      ShellQuote(webp + ".plain")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // This has to stop the test on failure: otherwise the file left by the previous case would
        // be decoded under this case's name.
        ASSERT_TRUE(Make(c.command + " -o " + ShellQuote(webp))) << c.command;
        const RgbPicture expected = Dwebp(webp, dir);
        ASSERT_TRUE(expected.ok);
        const DecodedBlock got = DecodeWith(PicReadWEBP, webp);
        ASSERT_NE(got.block, nullptr);
        EXPECT_EQ(got.error, 0);
        EXPECT_EQ(got.width, expected.width);
        EXPECT_EQ(got.height, expected.height);
        EXPECT_TRUE(got.rgb == expected.rgb);

        // The size query is a separate entry point, so it is held to dwebp's dimensions on its
        // own, including where a profile pushes the picture header further into the file.
        std::uint32_t w = 0, h = 0;
        EXPECT_TRUE(PicGetWEBPDims(webp.c_str(), &w, &h));
        EXPECT_EQ(PicGetLastError(), 0);
        EXPECT_EQ(w, expected.width);
        EXPECT_EQ(h, expected.height);
    }
}

TEST(WebpRead, AnAnimationGivesItsFirstFrame) {
    MIREL_REQUIRE_TOOL("img2webp", "webp");
    TempDir dir;
    const std::uint32_t w = 40, h = 24;
    // Different seeds make the two frames differ, so returning the second frame or a mix of both
    // cannot pass. The source pixels serve as the reference because dwebp does not decode
    // animations.
    const auto first = Noise(w, h, 1), second = Noise(w, h, 2);
    ASSERT_TRUE(PicWritePNG24((dir / "1.png").c_str(), first.data(), w, h, 0.0));
    ASSERT_TRUE(PicWritePNG24((dir / "2.png").c_str(), second.data(), w, h, 0.0));
    const std::string webp = dir / "anim.webp";
    ASSERT_TRUE(Make("img2webp -lossless " + ShellQuote(dir / "1.png") + " " + ShellQuote(dir / "2.png") + " -o " +
                     ShellQuote(webp)));

    const DecodedBlock got = DecodeWith(PicReadWEBP, webp);
    ASSERT_NE(got.block, nullptr) << got.error;
    EXPECT_EQ(got.width, w);
    EXPECT_EQ(got.height, h);
    EXPECT_TRUE(got.rgb == first);
    std::uint32_t dw = 0, dh = 0;
    EXPECT_TRUE(PicGetWEBPDims(webp.c_str(), &dw, &dh));
    EXPECT_EQ(dw, w);
    EXPECT_EQ(dh, h);
}

TEST(WebpWrite, LosslessRoundTripIsExactForUsAndForDwebp) {
    MIREL_REQUIRE_TOOL("dwebp", "webp");
    TempDir dir;
    struct Case {
        std::uint32_t w, h;
    };
    // Noise defeats every prediction the encoder tries; the widest picture WebP allows.
    for (const Case c : {Case{1, 1}, Case{227, 149}, Case{3, 500}, Case{16383, 2}}) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
        // The row lengths are 3, 681, 9 and 49149 bytes, none a multiple of four, so padding rows
        // to four bytes on either side would shift every row after the first.
        const auto rgb = Noise(c.w, c.h, c.w * 31 + c.h);
        const std::string path = dir / "out.webp";
        PicReadWEBP("/nonexistent/x.webp", nullptr, nullptr);  // leaves an error behind
        ASSERT_TRUE(PicWriteWEBP24(path.c_str(), rgb.data(), c.w, c.h));
        // Zero here shows that a successful write clears the error set just before it.
        EXPECT_EQ(PicGetLastError(), 0);

        const DecodedBlock back = DecodeWith(PicReadWEBP, path);
        ASSERT_NE(back.block, nullptr) << back.error;
        EXPECT_EQ(back.width, c.w);
        EXPECT_EQ(back.height, c.h);
        EXPECT_TRUE(back.rgb == rgb);
        // Our own reader could share a mistake with our writer and hide it; an independent decoder
        // settles that the file itself is right.
        const RgbPicture oracle = Dwebp(path, dir);
        ASSERT_TRUE(oracle.ok);
        EXPECT_TRUE(oracle.rgb == rgb);
    }
}

TEST(WebpWrite, RefusesWhatWebpCannotHoldAndUnwritablePaths) {
    TempDir dir;
    const std::string path = dir / "out.webp";
    // 16384 x 1 x 3 = 49152 bytes, enough for both the too-wide and the too-tall case, so those
    // refusals come from the dimensions and not from a short buffer.
    const auto rgb = Noise(16384, 1, 3);
    struct Case {
        const char* name;
        const char* path;
        const std::uint8_t* rgb;
        std::uint32_t w, h;
        PicError error;
    };
    const Case cases[] = {
        {"one pixel too wide", path.c_str(), rgb.data(), 16384, 1, kPicInvalidParameter},
        {"one pixel too tall", path.c_str(), rgb.data(), 1, 16384, kPicInvalidParameter},
        {"no width", path.c_str(), rgb.data(), 0, 1, kPicInvalidParameter},
        {"no pixels", path.c_str(), nullptr, 1, 1, kPicInvalidParameter},
        {"no path", nullptr, rgb.data(), 1, 1, kPicInvalidParameter},
        {"missing folder", "/nonexistent-mirel-dir/out.webp", rgb.data(), 1, 1, kPicOpenFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(PicWriteWEBP24(c.path, c.rgb, c.w, c.h));
        EXPECT_EQ(PicGetLastError(), c.error);
        // A refusal must not leave an output file behind. The cases share the folder, so a file
        // left by one would fail the later ones too.
        EXPECT_FALSE(fs::exists(path));
    }
}

// RIFF/WEBP holding one VP8L chunk whose header names the size; `payload` bytes of zeros follow.
std::vector<std::uint8_t> LosslessHeader(std::uint32_t w, std::uint32_t h, std::size_t payload) {
    std::vector<std::uint8_t> chunk = {0x2F};  // VP8L signature
    // 14 bits width - 1, 14 bits height - 1, 1 bit alpha, 3 bits version 0, little-endian.
    const std::uint32_t bits = (w - 1) | ((h - 1) << 14);
    // For 16383 x 10923 the fields are 0x3FFE and 0x2AAA, which pack to 0x0AAABFFE and are stored
    // as FE BF AA 0A. The top four bits stay zero: no alpha, version 0.
    for (int i = 0; i < 4; ++i) chunk.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
    chunk.resize(chunk.size() + payload);
    std::vector<std::uint8_t> file = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'L'};
    const auto put32 = [&file](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) file[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    // Makes room at offset 16 for the chunk length, which follows the VP8L tag.
    file.resize(20);
    put32(16, static_cast<std::uint32_t>(chunk.size()));
    file.insert(file.end(), chunk.begin(), chunk.end());
    // RIFF chunks start at even offsets. The padding byte is left out of the chunk's own length
    // but counts in the RIFF length: a payload of 8 gives a chunk of 13, a file of 34 and a RIFF
    // length of 26.
    if (chunk.size() % 2) file.push_back(0);
    put32(4, static_cast<std::uint32_t>(file.size() - 8));
    return file;
}

// RIFF/WEBP with an extended header (VP8X) that names an animation canvas, then a 1 x 1 VP8L
// picture where the frames would be.
std::vector<std::uint8_t> AnimationHeader(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> file = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'X', 10, 0, 0, 0,
                                      0x02, 0, 0, 0};  // animation flag, 3 reserved bytes
    // The canvas sides are stored less one in 24 bits each, so 20000 becomes 19999 = 0x4E1F,
    // written 1F 4E 00.
    for (std::uint32_t v : {w - 1, h - 1})
        for (int i = 0; i < 3; ++i) file.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    const auto inner = LosslessHeader(1, 1, 4);
    // Skips the inner file's 12-byte RIFF header so that only its VP8L chunk is appended. The
    // inner picture is 1 x 1, so a size refusal can only come from the canvas.
    file.insert(file.end(), inner.begin() + 12, inner.end());
    // Computed last, once everything is appended: 48 bytes in total give 40.
    const auto size = static_cast<std::uint32_t>(file.size() - 8);
    for (int i = 0; i < 4; ++i) file[4 + i] = static_cast<std::uint8_t>(size >> (8 * i));
    return file;
}

TEST(WebpRead, RefusesMalformedAndOversizedFilesQuietly) {
    TempDir dir;
    std::vector<std::uint8_t> lossy, lossless;
    MIREL_REQUIRE_TOOL("cwebp", "webp");
    ASSERT_TRUE(Make("cwebp -q 80 " + ShellQuote(kCorpusPhoto) + " -o " + ShellQuote(dir / "l.webp")));
    ASSERT_TRUE(Make("cwebp -lossless " + ShellQuote(kCorpusPhoto) + " -o " + ShellQuote(dir / "ll.webp")));
    lossy = ReadFile(dir / "l.webp");
    lossless = ReadFile(dir / "ll.webp");
    const auto head = [](const std::vector<std::uint8_t>& v, std::size_t n) {
        return std::vector<std::uint8_t>(v.begin(), v.begin() + static_cast<long>(std::min(n, v.size())));
    };
    struct Case {
        std::string name;
        std::vector<std::uint8_t> bytes;
        PicError error;
        bool dimsRefused;  // the header alone shows the fault
    };
    std::vector<Case> cases = {
        {"empty file", {}, kPicInvalidWebp, true},
        {"not WebP", std::vector<std::uint8_t>(100, 'x'), kPicInvalidWebp, true},
        {"RIFF header only", {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'E', 'B', 'P'}, kPicInvalidWebp, true},
        // 16383 x 10923 is the largest picture of that width within the ceiling: its header
        // passes, its missing data does not.
        {"at the pixel ceiling, no data", LosslessHeader(16383, 10923, 8), kPicInvalidWebp, false},
        {"one row past the pixel ceiling", LosslessHeader(16383, 10924, 8), kTooLarge, true},
        {"largest lossless size", LosslessHeader(16384, 16384, 8), kTooLarge, true},
        {"animation canvas past the ceiling", AnimationHeader(20000, 20000), kTooLarge, true},
    };
    if (!lossy.empty()) {
        // A lossy file's dimensions end at byte 30: 12 of RIFF header, 8 of chunk header and 10 of
        // frame header. The cut to 20 therefore fails the size query too, while longer cuts fail
        // only when the pixels are decoded.
        for (std::size_t n : {std::size_t{20}, std::size_t{40}, lossy.size() / 2, lossy.size() - 1})
            cases.push_back({"lossy cut to " + std::to_string(n), head(lossy, n), kPicInvalidWebp, n < 30});
        // The lossless header is shorter, 20 + 1 signature byte + 4 packed bytes = 25, so a cut to
        // 30 still answers the size query.
        for (std::size_t n : {std::size_t{20}, std::size_t{30}, lossless.size() / 2, lossless.size() - 1})
            cases.push_back({"lossless cut to " + std::to_string(n), head(lossless, n), kPicInvalidWebp, n < 25});
        auto flipped = lossless;
        // Starting at 40 keeps the header intact, so the size query still succeeds and the damage
        // shows only in decoding.
        for (std::size_t i = 40; i < flipped.size(); i += 97) flipped[i] ^= 0x5A;
        cases.push_back({"lossless data damaged", flipped, kPicInvalidWebp, false});
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / "bad.webp";
        WriteFile(path, c.bytes);
        vexarotest::ExpectRefusedQuietly(PicReadWEBP, PicGetWEBPDims, path, c.error, c.dimsRefused);
    }

    // A file that cannot be opened must be told apart from one with bad contents, and the null
    // size pointers must not get in the way of that answer.
    EXPECT_EQ(PicReadWEBP((dir / "missing.webp").c_str(), nullptr, nullptr), nullptr);
    EXPECT_EQ(PicGetLastError(), kPicOpenFailed);
    EXPECT_STREQ(PicErrorText(kPicInvalidWebp), "Invalid WebP file");
}

}  // namespace
