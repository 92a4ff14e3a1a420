/*
 * Exercises CRgbImage with BMP files, from loading and size queries to saving, locking, resetting
 * and the reduction to 256 colours or gray. Most tests build pixels in memory, write them with
 * PicWriteBMP24 into a temporary folder, load that file and compare the locked bytes with the
 * source. Saved files are decoded by ImageMagick or inspected byte by byte, so the class is not
 * judged by its own reader alone. Results are error codes with 0 for success, and a load that
 * fails in the reader must leave an empty object, which ExpectEmpty defines.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "image/rgb_image.h"
#include "test_support.h"

using testsupport::Corpus;
using testsupport::TempDir;
namespace fs = std::filesystem;

namespace {

// A small picture whose every byte differs from its neighbours, so a swapped channel, a flipped
// row or a lost padding byte shows. 5 pixels wide: BMP rows need one byte of padding.
std::vector<std::uint8_t> Pattern(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> rgb(std::size_t{width} * height * 3);
    // The step 7 is odd, so 256 bytes in a row are all different after the cast: 3, 10, 17 and so
    // on, with byte 37 wrapping from 262 to 6. A 5 by 3 picture has 45 bytes and repeats none.
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return rgb;
}

// The Unlock in here ends every lock on the image, including one the caller took earlier, so a
// pointer from an earlier Lock should not be used after this call.
std::vector<std::uint8_t> Pixels(CRgbImage& image) {
    const std::uint8_t* p = image.Lock();
    std::vector<std::uint8_t> bytes(p, p + std::size_t{image.m_width} * image.m_height * 3);
    image.Unlock();
    return bytes;
}

// A fatal assertion returns from this helper only. The calling test goes on after a failed write
// and usually stops at its own assertion on Load.
void WriteBmp(const std::string& path, std::uint32_t w, std::uint32_t h, const std::vector<std::uint8_t>& rgb) {
    ASSERT_TRUE(PicWriteBMP24(path.c_str(), rgb.data(), w, h)) << PicGetLastError();
}

// Covers the picture, its size, type and path. Text entries, comments and gamma values are not
// part of this check; the Reset test looks at those separately.
void ExpectEmpty(const CRgbImage& image) {
    EXPECT_FALSE(image.HasImage());
    EXPECT_EQ(image.m_pixels, nullptr);
    EXPECT_EQ(image.m_width, 0u);
    EXPECT_EQ(image.m_height, 0u);
    EXPECT_EQ(image.m_type, 0);
    EXPECT_TRUE(image.m_path.empty());
}

}  // namespace

TEST(RgbImageLoad, CorpusBmpMatchesImageMagickAndSavesBackUnchanged) {
    TempDir dir;
    // Two of the three files are palette images. They are expanded to RGB on loading, so m_type is
    // SaveBmp24 for them as well.
    for (const char* name : {"rgb24.bmp", "pal8.bmp", "pal4.bmp"}) {
        SCOPED_TRACE(name);
        const std::string source = Corpus(std::string("bmp/bmpsuite/g/") + name);
        const auto expected = testsupport::DecodeWithImageMagick(source);
        // Stops here if the reference could not be decoded, since the comparisons below would mean
        // nothing without it.
        ASSERT_TRUE(expected.ok);

        CRgbImage image;
        ASSERT_EQ(image.Load(source), 0);
        EXPECT_EQ(image.m_type, SaveBmp24);
        EXPECT_EQ(image.m_path, source);
        ASSERT_EQ(image.m_width, expected.width);
        ASSERT_EQ(image.m_height, expected.height);
        EXPECT_EQ(Pixels(image), expected.rgb);

        const std::string out = dir / (std::string("copy-") + name);
        ASSERT_EQ(image.SaveAs(out, SaveBmp24), 0);
        const auto written = testsupport::DecodeWithImageMagick(out);
        ASSERT_TRUE(written.ok);
        EXPECT_EQ(written.rgb, expected.rgb);
        EXPECT_EQ(Pixels(image), expected.rgb) << "SaveAs must not change the picture";
    }
}

TEST(RgbImageLoad, ExtensionMatchesWithoutRegardToCaseOrTrailingBlanks) {
    TempDir dir;
    const auto rgb = Pattern(5, 3);
    for (const char* name : {"a.bmp", "b.BMP", "c.BmP", "d.bmp  ", "e.BMP\t"}) {
        SCOPED_TRACE(std::string("\"") + name + "\"");
        const std::string path = dir / name;  // the blanks are part of the real file name
        WriteBmp(path, 5, 3, rgb);
        CRgbImage image;
        ASSERT_EQ(image.Load(path), 0);
        EXPECT_EQ(image.m_width, 5u);
        EXPECT_EQ(image.m_height, 3u);
        EXPECT_EQ(Pixels(image), rgb);

        // The starting values differ from the real 5 by 3, so a call that reports success without
        // setting them would be noticed.
        std::uint32_t w = 99, h = 99;
        EXPECT_EQ(CRgbImage::ReadImageSize(path, w, h), 0);
        EXPECT_EQ(w, 5u);
        EXPECT_EQ(h, 3u);
    }
}

TEST(RgbImageLoad, TheContentDecidesNotTheName) {
    TempDir dir;
    const auto rgb = Pattern(4, 4);
    // Real BMP bytes behind names whose extension matches no reader, or another one.
    for (const char* name : {"picture", "picture.txt", "picture.bmpx", "dir.bmp/picture", "picture.", "picture.png"}) {
        SCOPED_TRACE(name);
        const std::string path = dir / name;
        // Only "dir.bmp/picture" needs a new folder; for the other names the parent is the
        // temporary folder, which is already there.
        fs::create_directories(fs::path(path).parent_path());
        WriteBmp(path, 4, 4, rgb);

        CRgbImage image;
        EXPECT_EQ(image.Load(path), 0);
        EXPECT_EQ(image.m_type, SaveBmp24);
        std::uint32_t w = 7, h = 7;
        EXPECT_EQ(CRgbImage::ReadImageSize(path, w, h), 0);
        EXPECT_EQ(w, 4u);
        EXPECT_EQ(h, 4u);
    }
    // Text under a picture's name is no picture: 60, and an empty object.
    testsupport::WriteFile(dir / "text.bmp", {'h', 'i'});
    CRgbImage image;
    EXPECT_EQ(image.Load(dir / "text.bmp"), kPicNotAnImage);
    ExpectEmpty(image);
    std::uint32_t w = 7, h = 7;
    EXPECT_EQ(CRgbImage::ReadImageSize(dir / "text.bmp", w, h), kPicNotAnImage);
    // A file that was opened but not recognised sets the size to 0, replacing the 7 from above.
    EXPECT_EQ(w, 0u);
}

TEST(RgbImageLoad, FailuresAfterAPictureWasLoaded) {
    TempDir dir;
    const std::string first = dir / "first.bmp";
    const std::string second = dir / "second.bmp";
    WriteBmp(first, 5, 3, Pattern(5, 3));
    auto other = Pattern(2, 6);
    // Flipping all bits makes the second picture differ from the first at every shared position (3
    // becomes 252), so pixels left from the first load would show.
    for (auto& b : other) b ^= 0xFF;
    WriteBmp(second, 2, 6, other);

    CRgbImage image;
    ASSERT_EQ(image.Load(first), 0);

    // An empty path is refused before anything is dropped.
    EXPECT_EQ(image.Load(""), kPicOpenFailed);
    EXPECT_TRUE(image.HasImage());
    EXPECT_EQ(image.m_path, first);
    EXPECT_EQ(Pixels(image), Pattern(5, 3));

    // A second file replaces the first.
    ASSERT_EQ(image.Load(second), 0);
    EXPECT_EQ(image.m_width, 2u);
    EXPECT_EQ(image.m_height, 6u);
    EXPECT_EQ(image.m_path, second);
    EXPECT_EQ(Pixels(image), other);

    // A reader that fails leaves the object empty with the reader's error.
    EXPECT_EQ(image.Load(dir / "missing.bmp"), kPicOpenFailed);
    ExpectEmpty(image);
    // Loads a good picture again, so that the next failure also has something to drop.
    ASSERT_EQ(image.Load(first), 0);
    // The BMP signature is there but the file ends after four bytes. Only some error is required
    // here, not a particular one.
    testsupport::WriteFile(dir / "broken.bmp", {'B', 'M', 0, 0});
    EXPECT_NE(image.Load(dir / "broken.bmp"), 0);
    ExpectEmpty(image);
}

TEST(RgbImageSave, WithoutPictureOrWithAnUnwritableTypeNothingIsWritten) {
    TempDir dir;
    CRgbImage empty;
    EXPECT_EQ(empty.SaveAs(dir / "out.bmp", SaveBmp24), kPicInvalidParameter);
    EXPECT_FALSE(fs::exists(dir / "out.bmp"));

    const std::string source = dir / "in.bmp";
    WriteBmp(source, 3, 2, Pattern(3, 2));
    CRgbImage image;
    ASSERT_EQ(image.Load(source), 0);
    // 0 is the type an empty object has, and the Source values are types that SaveAs refuses. The
    // int{} casts give the list a single element type, which the braced loop needs.
    for (int type : {0, -1, int{SourceGif}, int{SourceHeif}, int{SourceOther}, 1000}) {
        EXPECT_EQ(image.SaveAs(dir / "out.bmp", static_cast<RgbSaveType>(type)), kPicInvalidParameter) << type;
        EXPECT_FALSE(fs::exists(dir / "out.bmp")) << type;
    }
    // The type is valid this time, so the error is the one for opening the file, and the loaded
    // picture survives it.
    EXPECT_EQ(image.SaveAs(dir / "no-such-dir/out.bmp", SaveBmp24), kPicOpenFailed);
    EXPECT_TRUE(image.HasImage());
}

TEST(RgbImageSave, TypeDecidesTheFormatNotTheExtension) {
    TempDir dir;
    const std::string source = dir / "in.bmp";
    WriteBmp(source, 5, 3, Pattern(5, 3));
    CRgbImage image;
    ASSERT_EQ(image.Load(source), 0);
    const std::string out = dir / "out.png";
    ASSERT_EQ(image.SaveAs(out, SaveBmp24), 0);
    const auto bytes = testsupport::ReadFile(out);
    ASSERT_GE(bytes.size(), 2u);
    // A BMP file starts with the letters BM, whereas a PNG would start with byte 0x89.
    EXPECT_EQ(bytes[0], 'B');
    EXPECT_EQ(bytes[1], 'M');
}

TEST(RgbImageLock, OneUnlockEndsEveryLock) {
    CRgbImage empty;
    EXPECT_EQ(empty.Lock(), nullptr);
    empty.Unlock();  // nothing to do, must not fail

    TempDir dir;
    WriteBmp(dir / "in.bmp", 2, 2, Pattern(2, 2));
    CRgbImage image;
    ASSERT_EQ(image.Load(dir / "in.bmp"), 0);
    std::uint8_t* first = image.Lock();
    std::uint8_t* second = image.Lock();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    // Locks are counted, but Unlock does not take them back one at a time: the count goes from 2
    // straight to 0.
    EXPECT_EQ(PicBlockLockCount(image.m_pixels), 2u);
    image.Unlock();
    EXPECT_EQ(PicBlockLockCount(image.m_pixels), 0u);
    // The block holds 12 bytes with no row padding. In a BMP file the same 6-byte rows would be
    // padded to 8.
    EXPECT_EQ(PicBlockSize(image.m_pixels), 2u * 2u * 3u);
}

TEST(RgbImageReset, RestoresEveryField) {
    TempDir dir;
    WriteBmp(dir / "in.bmp", 2, 2, Pattern(2, 2));
    CRgbImage image;
    ASSERT_EQ(image.Load(dir / "in.bmp"), 0);
    // Every field gets a value other than its default first, otherwise the checks after Reset
    // would pass without it doing anything.
    image.m_pngKeys = {"Title"};
    image.m_pngValues = {"x"};
    image.m_jpegComments = {"c"};
    image.m_pngBackground = 0x123456;
    image.m_readGamma = 1.0;
    image.m_writeGamma = 0.45;
    // Left locked on purpose: Reset has to drop the picture even while a lock is held.
    image.Lock();

    image.Reset();
    ExpectEmpty(image);
    EXPECT_TRUE(image.m_pngKeys.empty());
    EXPECT_TRUE(image.m_pngValues.empty());
    EXPECT_TRUE(image.m_jpegComments.empty());
    EXPECT_EQ(image.m_pngBackground, 0u);
    EXPECT_EQ(image.m_readGamma, 2.2);
    EXPECT_EQ(image.m_writeGamma, 0.0);
    image.Reset();  // twice is harmless
    ExpectEmpty(image);
}

TEST(RgbImageSize, EmptyPathLeavesTheOutsAlone) {
    std::uint32_t w = 11, h = 12;
    // An empty path is refused before the outs are touched, unlike the missing file below, which
    // sets them to 0.
    EXPECT_EQ(CRgbImage::ReadImageSize("", w, h), kPicOpenFailed);
    EXPECT_EQ(w, 11u);
    EXPECT_EQ(h, 12u);

    // A header that cannot be read: the reader's error, outs 0.
    TempDir dir;
    EXPECT_EQ(CRgbImage::ReadImageSize(dir / "missing.bmp", w, h), kPicOpenFailed);
    EXPECT_EQ(w, 0u);
    EXPECT_EQ(h, 0u);
}

namespace {

// Six colours in six different cells of the quantizer's tree: a 256-colour palette holds each
// exactly, so nothing may change on the way through an 8-bit file.
std::vector<std::uint8_t> FewColours(std::uint32_t width, std::uint32_t height) {
    static const std::uint8_t colours[][3] = {{255, 0, 0},   {0, 255, 0}, {0, 0, 255},
                                              {255, 255, 255}, {0, 0, 0},   {128, 64, 32}};
    std::vector<std::uint8_t> rgb;
    for (std::uint32_t i = 0; i < width * height; ++i) {
        // Adding 5 modulo 6 steps one colour back per pixel, so row 0 runs 0, 5, 4, 3, 2, 1 and
        // neighbours in a row always differ. The i / width term shifts the start of later rows.
        const auto* c = colours[(i * 5 + i / width) % 6];
        rgb.insert(rgb.end(), c, c + 3);
    }
    return rgb;
}

}  // namespace

TEST(RgbImageSave, EightBitBmpOfAFewColoursKeepsEveryPixel) {
    TempDir dir;
    // A width of 7 needs padding at both depths: 21 bytes become 24 in the source, and 7 become 8
    // in the 8-bit file.
    const auto rgb = FewColours(7, 5);
    WriteBmp(dir / "in.bmp", 7, 5, rgb);
    CRgbImage image;
    ASSERT_EQ(image.Load(dir / "in.bmp"), 0);
    ASSERT_EQ(image.SaveAs(dir / "out.bmp", SaveBmp8), 0);

    const auto bytes = testsupport::ReadFile(dir / "out.bmp");
    ASSERT_GT(bytes.size(), 30u);
    EXPECT_EQ(bytes[28], 8) << "bits per pixel";
    const auto decoded = testsupport::DecodeWithImageMagick(dir / "out.bmp");
    ASSERT_TRUE(decoded.ok);
    EXPECT_EQ(decoded.rgb, rgb);
    EXPECT_EQ(Pixels(image), rgb);
}

TEST(RgbImageSave, GrayBmpHasTheGrayRampAsPalette) {
    TempDir dir;
    const auto rgb = FewColours(4, 3);
    WriteBmp(dir / "in.bmp", 4, 3, rgb);
    CRgbImage image;
    ASSERT_EQ(image.Load(dir / "in.bmp"), 0);
    ASSERT_EQ(image.SaveAs(dir / "gray.bmp", SaveBmpGray), 0);

    const auto bytes = testsupport::ReadFile(dir / "gray.bmp");
    // 54 is the 14-byte file header plus a 40-byte info header, and 1024 is 256 palette entries of
    // 4 bytes. The file must be larger, as pixels follow.
    ASSERT_GT(bytes.size(), 54u + 1024u);
    EXPECT_EQ(bytes[28], 8) << "bits per pixel";
    // The info header states its own size at offset 14, low byte first. A size of 40 puts the
    // palette at offset 54.
    const std::uint32_t headerSize = bytes[14] | bytes[15] << 8;
    const std::size_t palette = 14 + headerSize;
    for (int i = 0; i < 256; ++i) {
        // BMP stores an entry as blue, green, red and a fourth byte, which is not checked here.
        EXPECT_EQ(bytes[palette + 4 * i + 0], i);
        EXPECT_EQ(bytes[palette + 4 * i + 1], i);
        EXPECT_EQ(bytes[palette + 4 * i + 2], i);
    }
    const auto decoded = testsupport::DecodeWithImageMagick(dir / "gray.bmp");
    ASSERT_TRUE(decoded.ok);
    ASSERT_EQ(decoded.rgb.size(), rgb.size());
    for (std::size_t p = 0; p < rgb.size(); p += 3) {
        EXPECT_EQ(decoded.rgb[p], decoded.rgb[p + 1]);
        EXPECT_EQ(decoded.rgb[p], decoded.rgb[p + 2]);
        // Both ends of the scale must stay exact. In this 4 by 3 picture pixel 3 is white and
        // pixel 2 is black, so both branches do run. The gray level of the other colours is left
        // open.
        if (rgb[p] == 255 && rgb[p + 1] == 255 && rgb[p + 2] == 255) {
            EXPECT_EQ(decoded.rgb[p], 255);
        }
        if (rgb[p] == 0 && rgb[p + 1] == 0 && rgb[p + 2] == 0) {
            EXPECT_EQ(decoded.rgb[p], 0);
        }
    }
}

TEST(RgbImageReduce, IndexBuffersBelongToTheCallerAndNeedAPicture) {
    PicRGBQuad palette[256] = {};
    CRgbImage empty;
    // Without a picture both conversions return null, and the 8-bit save below fails without
    // creating a file.
    EXPECT_EQ(empty.ToPalette256(palette), nullptr);
    EXPECT_EQ(empty.ToGray256(palette), nullptr);
    TempDir dir;
    EXPECT_EQ(empty.SaveAs(dir / "out.bmp", SaveBmp8), kPicInvalidParameter);
    EXPECT_FALSE(fs::exists(dir / "out.bmp"));

    const auto rgb = FewColours(3, 3);
    WriteBmp(dir / "in.bmp", 3, 3, rgb);
    CRgbImage image;
    ASSERT_EQ(image.Load(dir / "in.bmp"), 0);
    image.Lock();  // a lock the caller still holds is ended by the conversion's Unlock, as always
    const auto indices = image.ToPalette256(palette);
    ASSERT_NE(indices, nullptr);
    // One index per pixel for the 3 by 3 picture, without padding. All six colours occur in it,
    // and each must come back exactly through the palette.
    for (std::size_t p = 0; p < 9; ++p) {
        const PicRGBQuad& entry = palette[indices[p]];
        EXPECT_EQ(entry.red, rgb[3 * p]);
        EXPECT_EQ(entry.green, rgb[3 * p + 1]);
        EXPECT_EQ(entry.blue, rgb[3 * p + 2]);
    }
    EXPECT_EQ(PicBlockLockCount(image.m_pixels), 0u);
}
