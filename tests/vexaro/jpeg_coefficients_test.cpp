#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "decoded_block.h"
#include "test_support.h"
#include "vexaro/jpeg_coefficients.h"
#include "vexaro/vexaro.h"

using namespace testsupport;
using vexaro::JpegCoefficients;

namespace {

JpegCoefficients ReadBack(const std::vector<std::uint8_t>& bytes) {
    JpegCoefficients image;
    EXPECT_EQ(vexaro::ReadJpegCoefficients(bytes.data(), bytes.size(), image), kPicOk) << PicGetLastErrorDetail();
    return image;
}

// Everything a rewrite must keep, coefficients included.
void ExpectSameJpeg(const JpegCoefficients& a, const JpegCoefficients& b) {
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    EXPECT_EQ(a.colourSpace, b.colourSpace);
    EXPECT_EQ(a.progressive, b.progressive);
    EXPECT_EQ(a.arithmetic, b.arithmetic);
    EXPECT_EQ(a.restartInterval, b.restartInterval);
    EXPECT_EQ(a.quantTables, b.quantTables);
    ASSERT_EQ(a.components.size(), b.components.size());
    for (std::size_t c = 0; c < a.components.size(); ++c) {
        EXPECT_EQ(a.components[c].id, b.components[c].id);
        EXPECT_EQ(a.components[c].hSampling, b.components[c].hSampling);
        EXPECT_EQ(a.components[c].vSampling, b.components[c].vSampling);
        EXPECT_EQ(a.components[c].quantTable, b.components[c].quantTable);
        EXPECT_TRUE(a.components[c].coefficients == b.components[c].coefficients) << "component " << c;
    }
    ASSERT_EQ(a.scans.size(), b.scans.size());
    for (std::size_t s = 0; s < a.scans.size(); ++s) {
        EXPECT_EQ(a.scans[s].componentCount, b.scans[s].componentCount);
        EXPECT_EQ(a.scans[s].components, b.scans[s].components);
        EXPECT_EQ(a.scans[s].ss, b.scans[s].ss);
        EXPECT_EQ(a.scans[s].se, b.scans[s].se);
        EXPECT_EQ(a.scans[s].ah, b.scans[s].ah);
        EXPECT_EQ(a.scans[s].al, b.scans[s].al);
    }
    ASSERT_EQ(a.markers.size(), b.markers.size());
    for (std::size_t m = 0; m < a.markers.size(); ++m) {
        EXPECT_EQ(a.markers[m].code, b.markers[m].code);
        EXPECT_TRUE(a.markers[m].data == b.markers[m].data) << "marker " << m;
    }
}

// Read, write back and read again: the same file in every respect, decoding to the same pixels.
void ExpectLosslessRewrite(const std::string& path) {
    SCOPED_TRACE(path);
    const std::vector<std::uint8_t> original = ReadFile(path);
    JpegCoefficients image;
    ASSERT_EQ(vexaro::ReadJpegCoefficients(original.data(), original.size(), image), kPicOk) << PicGetLastErrorDetail();
    std::vector<std::uint8_t> rewritten;
    ASSERT_EQ(vexaro::WriteJpegCoefficients(image, rewritten), kPicOk) << PicGetLastErrorDetail();
    ExpectSameJpeg(image, ReadBack(rewritten));

    TempDir dir;
    WriteFile(dir / "rewritten.jpg", rewritten);
    const DecodedBlock before = DecodeWith(PicReadJPG, path);
    const DecodedBlock after = DecodeWith(PicReadJPG, dir / "rewritten.jpg");
    ASSERT_TRUE(before.block && after.block);
    EXPECT_TRUE(before.rgb == after.rgb) << "decoded pixels differ";
    // Huffman tables optimised where the file's were: never much bigger than the file.
    EXPECT_LE(rewritten.size(), original.size() + original.size() / 50 + 64);
}

TEST(JpegCoefficients, CorpusFilesRewriteLosslessly) {
    for (const char* name :
         {"jpeg/zigimg/subsampling_420.jpg", "jpeg/zigimg/subsampling_422.jpg", "jpeg/zigimg/subsampling_444.jpg",
          "jpeg/zigimg/subsampling_440.jpg", "jpeg/zigimg/subsampling_411.jpg", "jpeg/zigimg/subsampling_410.jpg",
          "jpeg/zigimg/grayscale_sample0.jpg", "jpeg/zigimg/tuba_restart_prog.jpg", "jpeg/libjpeg-turbo/testorig.jpg",
          "jpeg/libjpeg-turbo/testimgari.jpg", "jpeg/libjpeg-turbo/testimgint.jpg", "jpeg/pillow/hopper.jpg",
          "jpeg/pillow/pil_sample_cmyk.jpg", "jpeg/pillow/hopper_16bit_qtables.jpg", "jpeg/pillow/icc-after-SOF.jpg",
          "jpeg/pillow/app13-multiple.jpg"})
        ExpectLosslessRewrite(Corpus(name));
}

// A file source read for its coefficients keeps the file in memory: the pixel decode after it on
// the same source gives the picture even though the file on disk has been emptied meanwhile.
TEST(JpegCoefficients, FileSourceIsReadOnceForCoefficientsAndPixels) {
    TempDir dir;
    for (const char* name : {"jpeg/zigimg/tuba_restart_prog.jpg", "jpeg/libjpeg-turbo/testorig.jpg"}) {
        SCOPED_TRACE(name);
        const std::vector<std::uint8_t> bytes = ReadFile(Corpus(name));
        const std::string path = dir / "carrier.jpg";
        WriteFile(path, bytes);
        const DecodedBlock expected = DecodeWith(PicReadJPG, path);
        ASSERT_TRUE(expected.block);
        JpegCoefficients byPath;
        ASSERT_EQ(vexaro::ReadJpegCoefficientsFile(path.c_str(), byPath), kPicOk);

        PicSource* source = PicOpenFile(path.c_str());
        ASSERT_NE(source, nullptr);
        JpegCoefficients fromSource;
        EXPECT_EQ(vexaro::ReadJpegCoefficientsFrom(source, fromSource), kPicOk) << PicGetLastErrorDetail();
        ExpectSameJpeg(fromSource, byPath);
        WriteFile(path, {});
        std::uint32_t w = 0, h = 0;
        PicHandle block = PicReadJPGFrom(source, &w, &h);
        ASSERT_NE(block, nullptr) << PicGetLastErrorDetail();
        EXPECT_EQ(w, expected.width);
        EXPECT_EQ(h, expected.height);
        EXPECT_EQ(PicGetLastReadReport().rowsDecoded, h);
        const auto* p = static_cast<const std::uint8_t*>(PicBlockLock(block));
        EXPECT_TRUE(std::vector<std::uint8_t>(p, p + PicBlockSize(block)) == expected.rgb);
        PicBlockFree(block);
        PicCloseSource(source);
    }
    JpegCoefficients none;
    EXPECT_EQ(vexaro::ReadJpegCoefficientsFrom(nullptr, none), kPicInvalidParameter);
}

// Carriers as cjpeg makes them: every mode, sampling, restart interval and marker kind the
// writer must carry over.
TEST(JpegCoefficients, CjpegModesRewriteLosslessly) {
    TempDir dir;
    std::vector<std::uint8_t> rgb(96 * 80 * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>((i * 7) ^ (i / 291 * 13));
    WritePpm(dir / "in.ppm", 96, 80, rgb.data());
    const std::string in = ShellQuote(dir / "in.ppm");
    const struct {
        const char* name;
        const char* options;
    } cases[] = {
        {"q75_420", "-quality 75 -sample 2x2"},
        {"q90_422_optimised", "-quality 90 -sample 2x1 -optimize"},
        {"q95_444_progressive", "-quality 95 -sample 1x1 -progressive"},
        {"restart", "-quality 80 -restart 1"},
        {"grey", "-grayscale -quality 85"},
        {"arithmetic", "-arithmetic"},
    };
    for (const auto& c : cases) {
        const std::string out = dir / (std::string(c.name) + ".jpg");
        ASSERT_EQ(testsupport::Run("cjpeg " + std::string(c.options) + " -outfile " + ShellQuote(out) + " " + in).exitCode, 0);
        ExpectLosslessRewrite(out);
    }
    // EXIF with a GPS position, XMP and a comment added by exiftool.
    const std::string tagged = dir / "q75_420.jpg";
    ASSERT_EQ(testsupport::Run("exiftool -q -overwrite_original -GPSLatitude=48.1 -GPSLatitudeRef=N -XMP:Title=t -Comment=c " +
                  ShellQuote(tagged))
                  .exitCode,
              0);
    ExpectLosslessRewrite(tagged);

    // A plain baseline file with the standard tables comes back byte for byte.
    const std::vector<std::uint8_t> plain = ReadFile(dir / "restart.jpg");
    std::vector<std::uint8_t> again;
    ASSERT_EQ(vexaro::WriteJpegCoefficients(ReadBack(plain), again), kPicOk);
    EXPECT_TRUE(again == plain);
}

TEST(JpegCoefficients, DamagedAndHostileFilesAreRefused) {
    JpegCoefficients image;
    const std::vector<std::uint8_t> truncated = ReadFile(Corpus("jpeg/pillow/truncated_jpeg.jpg"));
    EXPECT_EQ(vexaro::ReadJpegCoefficients(truncated.data(), truncated.size(), image), kPicInvalidJpg);
    const std::vector<std::uint8_t> twelveBit = ReadFile(Corpus("jpeg/libjpeg-turbo/monkey12.jpg"));
    EXPECT_EQ(vexaro::ReadJpegCoefficients(twelveBit.data(), twelveBit.size(), image), kPicInvalidJpg);

    // A good file cut in the middle of its entropy-coded data.
    const std::vector<std::uint8_t> good = ReadFile(Corpus("jpeg/libjpeg-turbo/testorig.jpg"));
    const std::vector<std::uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
    EXPECT_EQ(vexaro::ReadJpegCoefficients(cut.data(), cut.size(), image), kPicInvalidJpg);

    // Declared sizes over the pixel ceiling are refused from the header: SOF0 of 60000 x 60000.
    std::vector<std::uint8_t> huge = good;
    for (std::size_t i = 0; i + 9 < huge.size(); ++i)
        if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
            huge[i + 5] = huge[i + 7] = 0xEA;  // height and width, big-endian
            huge[i + 6] = huge[i + 8] = 0x60;
            break;
        }
    EXPECT_EQ(vexaro::ReadJpegCoefficients(huge.data(), huge.size(), image), kPicTooLarge);
    EXPECT_EQ(vexaro::ReadJpegCoefficients(nullptr, 0, image), kPicInvalidJpg);

    // Under the pixel ceiling, but four full-size components hold more blocks than the limit:
    // the CMYK sample declared 13000 x 13000 (its own frame header, not its thumbnail's).
    std::vector<std::uint8_t> inks = ReadFile(Corpus("jpeg/pillow/pil_sample_cmyk.jpg"));
    bool found = false;
    for (std::size_t i = 0; i + 9 < inks.size() && !found; ++i)
        if (inks[i] == 0xFF && (inks[i + 1] == 0xC0 || inks[i + 1] == 0xC1 || inks[i + 1] == 0xC2) && inks[i + 9] == 4) {
            inks[i + 5] = inks[i + 7] = 0x32;  // height and width 13000, big-endian
            inks[i + 6] = inks[i + 8] = 0xC8;
            found = true;
        }
    ASSERT_TRUE(found);
    EXPECT_EQ(vexaro::ReadJpegCoefficients(inks.data(), inks.size(), image), kPicTooLarge);

    // A progressive file whose last scan repeats 1500 times: refused, not walked 1500 times.
    TempDir dir;
    std::vector<std::uint8_t> grey(16 * 16 * 3);
    for (std::size_t i = 0; i < grey.size(); ++i) grey[i] = static_cast<std::uint8_t>(i / 3 * 37);
    WritePpm(dir / "g.ppm", 16, 16, grey.data());
    ASSERT_EQ(testsupport::Run("cjpeg -grayscale -progressive -outfile " + ShellQuote(dir / "g.jpg") + " " +
                               ShellQuote(dir / "g.ppm"))
                  .exitCode,
              0);
    const std::vector<std::uint8_t> progressive = ReadFile(dir / "g.jpg");
    std::size_t lastScan = 0;
    for (std::size_t i = 0; i + 1 < progressive.size(); ++i)
        if (progressive[i] == 0xFF && progressive[i + 1] == 0xDA) lastScan = i;
    std::vector<std::uint8_t> many(progressive.begin(), progressive.end() - 2);  // without EOI
    for (int r = 0; r < 1500; ++r) many.insert(many.end(), progressive.begin() + static_cast<std::ptrdiff_t>(lastScan), progressive.end() - 2);
    many.push_back(0xFF);
    many.push_back(0xD9);
    EXPECT_EQ(vexaro::ReadJpegCoefficients(many.data(), many.size(), image), kPicInvalidJpg);
}

TEST(JpegCoefficients, InconsistentCoefficientsAreNotWritten) {
    const JpegCoefficients good = ReadBack(ReadFile(Corpus("jpeg/libjpeg-turbo/testorig.jpg")));
    std::vector<std::uint8_t> out;
    JpegCoefficients wrong = good;
    wrong.components[1].widthInBlocks += 1;
    EXPECT_EQ(vexaro::WriteJpegCoefficients(wrong, out), kPicInvalidParameter);
    wrong = good;
    wrong.components[0].coefficients.pop_back();
    EXPECT_EQ(vexaro::WriteJpegCoefficients(wrong, out), kPicInvalidParameter);
    wrong = good;
    wrong.quantTables[static_cast<std::size_t>(wrong.components[0].quantTable)][0] = 0;
    EXPECT_EQ(vexaro::WriteJpegCoefficients(wrong, out), kPicInvalidParameter);
    wrong = good;
    wrong.markers.push_back({0xC4, {1, 2}});  // not an APPn or COM marker
    EXPECT_EQ(vexaro::WriteJpegCoefficients(wrong, out), kPicInvalidParameter);
}

// Each function reports as the Pic* functions do: the code it answers is the thread's last error
// afterwards, the previous call's detail is gone, and a failure inside libjpeg leaves its words.
TEST(JpegCoefficients, AnswerTheCodeTheyLeaveAsTheLastError) {
    const std::vector<std::uint8_t> good = ReadFile(Corpus("jpeg/libjpeg-turbo/testorig.jpg"));
    const std::vector<std::uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
    const std::vector<std::uint8_t> rgb(16 * 8 * 3, 77);
    TempDir dir;
    const std::string missing = dir / "missing.jpg";
    JpegCoefficients image;
    const JpegCoefficients read = ReadBack(good);
    JpegCoefficients inconsistent = read;
    inconsistent.components[0].coefficients.pop_back();
    std::vector<std::uint8_t> out;
    std::array<std::uint16_t, vexaro::kJpegBlockSize> luminance{}, chrominance{};
    const struct {
        const char* name;
        std::function<PicError()> call;
        PicError code;
        bool libjpegWords;
    } cases[] = {
        {"whole file", [&] { return vexaro::ReadJpegCoefficients(good.data(), good.size(), image); }, kPicOk, false},
        {"cut file", [&] { return vexaro::ReadJpegCoefficients(cut.data(), cut.size(), image); }, kPicInvalidJpg, true},
        {"empty span", [&] { return vexaro::ReadJpegCoefficients(good.data(), 0, image); }, kPicInvalidJpg, false},
        {"null bytes of a size", [&] { return vexaro::ReadJpegCoefficients(nullptr, 10, image); },
         kPicInvalidParameter, false},
        {"missing file", [&] { return vexaro::ReadJpegCoefficientsFile(missing.c_str(), image); }, kPicOpenFailed,
         false},
        {"null source", [&] { return vexaro::ReadJpegCoefficientsFrom(nullptr, image); }, kPicInvalidParameter, false},
        {"write", [&] { return vexaro::WriteJpegCoefficients(read, out); }, kPicOk, false},
        {"inconsistent write", [&] { return vexaro::WriteJpegCoefficients(inconsistent, out); }, kPicInvalidParameter,
         false},
        {"quality 0", [&] { return vexaro::JpegQualityTables(0, luminance, chrominance); }, kPicInvalidParameter,
         false},
        {"quality 50", [&] { return vexaro::JpegQualityTables(50, luminance, chrominance); }, kPicOk, false},
        {"compress", [&] { return vexaro::CompressToJpegCoefficients(rgb.data(), 16, 8, 80, 2, 2, image, nullptr); },
         kPicOk, false},
        {"compress 3x sampling",
         [&] { return vexaro::CompressToJpegCoefficients(rgb.data(), 16, 8, 80, 3, 1, image, nullptr); },
         kPicInvalidParameter, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A failure with detail before each call, which the call must replace.
        ASSERT_EQ(vexaro::ReadJpegCoefficients(cut.data(), cut.size(), image), kPicInvalidJpg);
        ASSERT_STRNE(PicGetLastErrorDetail(), "");
        const PicError answered = c.call();
        EXPECT_EQ(answered, c.code);
        EXPECT_EQ(PicGetLastError(), answered);
        if (c.libjpegWords) {
            EXPECT_STRNE(PicGetLastErrorDetail(), "");
        } else {
            EXPECT_STREQ(PicGetLastErrorDetail(), "");
        }
    }
}

// The compressor's coefficients against libjpeg's own: the same tables and, for all but the
// coefficients whose rounding is a near tie, the same values.
TEST(JpegCoefficients, CompressionMatchesLibjpeg) {
    TempDir dir;
    const std::uint32_t w = 61, h = 45;  // not a whole number of blocks or MCUs
    std::vector<std::uint8_t> rgb(std::size_t{w} * h * 3);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = &rgb[(std::size_t{y} * w + x) * 3];
            p[0] = static_cast<std::uint8_t>(128 + 100 * std::sin(x * 0.3 + y * 0.1));
            p[1] = static_cast<std::uint8_t>(x * 3 + y);
            p[2] = static_cast<std::uint8_t>(200 - y * 2);
        }
    WritePpm(dir / "in.ppm", w, h, rgb.data());
    for (const int sampling : {1, 2}) {
        SCOPED_TRACE(sampling);
        JpegCoefficients ours;
        std::vector<std::vector<float>> unquantised;
        ASSERT_EQ(vexaro::CompressToJpegCoefficients(rgb.data(), w, h, 90, sampling, sampling, ours, &unquantised),
                  kPicOk);
        const std::string ref = dir / "ref.jpg";
        ASSERT_EQ(testsupport::Run("cjpeg -quality 90 -dct float -sample " + std::to_string(sampling) + "x" +
                      std::to_string(sampling) + " -outfile " + ShellQuote(ref) + " " + ShellQuote(dir / "in.ppm"))
                      .exitCode,
                  0);
        const JpegCoefficients theirs = ReadBack(ReadFile(ref));
        EXPECT_EQ(ours.quantTables, theirs.quantTables);
        ASSERT_EQ(ours.components.size(), 3u);
        ASSERT_EQ(theirs.components.size(), 3u);
        std::size_t total = 0, off = 0;
        for (std::size_t c = 0; c < 3; ++c) {
            const auto& a = ours.components[c];
            const auto& b = theirs.components[c];
            ASSERT_EQ(a.widthInBlocks, b.widthInBlocks);
            ASSERT_EQ(a.heightInBlocks, b.heightInBlocks);
            for (std::size_t i = 0; i < a.coefficients.size(); ++i) {
                const float e = a.coefficients[i] - unquantised[c][i];
                ASSERT_LE(std::fabs(e), 0.5f + 1e-4f);
                ++total;
                if (a.coefficients[i] != b.coefficients[i]) {
                    ++off;
                    EXPECT_LE(std::abs(a.coefficients[i] - b.coefficients[i]), 1);
                }
            }
        }
        // libjpeg rounds its colour conversion and downsampling to whole samples first.
        EXPECT_LT(off, total / 20) << off << " of " << total;
    }
    // A grey picture becomes a grey JPEG.
    std::vector<std::uint8_t> grey(std::size_t{w} * h * 3);
    for (std::size_t i = 0; i < grey.size(); ++i) grey[i] = static_cast<std::uint8_t>(i / 3 % w * 3 + i / 3 / w);
    JpegCoefficients mono;
    ASSERT_EQ(vexaro::CompressToJpegCoefficients(grey.data(), w, h, 75, 2, 2, mono, nullptr), kPicOk);
    EXPECT_EQ(mono.components.size(), 1u);
    std::vector<std::uint8_t> bytes;
    ASSERT_EQ(vexaro::WriteJpegCoefficients(mono, bytes), kPicOk);
    WriteFile(dir / "grey.jpg", bytes);
    const DecodedBlock decoded = DecodeWith(PicReadJPG, dir / "grey.jpg");
    ASSERT_TRUE(decoded.block);
    int worst = 0;
    for (std::size_t i = 0; i < grey.size(); ++i) worst = std::max(worst, std::abs(decoded.rgb[i] - grey[i]));
    EXPECT_LE(worst, 24);
}

}  // namespace
