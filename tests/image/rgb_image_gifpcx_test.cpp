#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/rgb_image.h"
#include "test_support.h"

using testsupport::Corpus;
using testsupport::TempDir;

namespace {

// The copy is taken between Lock and Unlock and stays valid whatever happens to the image later.
// Rows are read as packed, width * 3 bytes each. One Unlock ends all locks on a picture, so a lock
// the caller holds ends here too.
std::vector<std::uint8_t> Pixels(CRgbImage& image) {
    const std::uint8_t* p = image.Lock();
    std::vector<std::uint8_t> bytes(p, p + std::size_t{image.m_width} * image.m_height * 3);
    image.Unlock();
    return bytes;
}

// Five colours that a 256-colour palette holds exactly, in a pattern that shows a swapped
// channel or a shifted row.
std::vector<std::uint8_t> FewColours(std::uint32_t width, std::uint32_t height) {
    static const std::uint8_t colours[][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}, {128, 64, 32}};
    std::vector<std::uint8_t> rgb;
    for (std::uint32_t i = 0; i < width * height; ++i) {
        // 3 and 5 share no factor, so neighbouring pixels run through all five colours, and i /
        // width shifts the start of a row. At width 7 the five rows begin with colours 0, 2, 4, 1
        // and 3.
        const auto* c = colours[(i * 3 + i / width) % 5];
        rgb.insert(rgb.end(), c, c + 3);
    }
    return rgb;
}

}  // namespace

TEST(RgbImageGifPcx, LoadsByExtensionLikeImageMagickWithTheSizeQueryAgreeing) {
    struct Case {
        const char* file;
        std::int32_t type;
    };
    for (const Case& c : {Case{"pcx/kryptan-pcx/marbles.pcx", SavePcx24}, Case{"pcx/kryptan-pcx/cga/CGA_RGBI.PCX", SavePcx24},
                          Case{"pcx/zigimg/test-bpp8.pcx", SavePcx24}, Case{"gif/giflib-pic/treescap-interlaced.gif", SourceGif},
                          // 89a with an XMP block and a graphic control extension before its image
                          Case{"gif/pillow/transparent.gif", SourceGif}}) {
        SCOPED_TRACE(c.file);
        const std::string path = Corpus(c.file);
        CRgbImage image;
        ASSERT_EQ(image.Load(path), 0);
        EXPECT_EQ(image.m_type, c.type);
        EXPECT_EQ(image.m_path, path);
        const auto oracle = testsupport::DecodeWithImageMagick(path);
        ASSERT_TRUE(oracle.ok);
        EXPECT_EQ(image.m_width, oracle.width);
        EXPECT_EQ(image.m_height, oracle.height);
        EXPECT_TRUE(Pixels(image) == oracle.rgb);

        std::uint32_t w = 0, h = 0;
        EXPECT_EQ(CRgbImage::ReadImageSize(path, w, h), 0);
        EXPECT_EQ(w, image.m_width);
        EXPECT_EQ(h, image.m_height);
    }
}

TEST(RgbImageGifPcx, BrokenFilesGiveTheReadersErrors) {
    TempDir dir;
    // 200 bytes are more than the 128-byte PCX header, so this file is refused for its content and
    // not for being too short.
    testsupport::WriteFile(dir / "bad.pcx", std::vector<std::uint8_t>(200, 7));
    // Only the last letter of the signature is wrong, GIF87b for GIF87a; the 1 x 1 size after it
    // is well formed.
    testsupport::WriteFile(dir / "bad.gif", {'G', 'I', 'F', '8', '7', 'b', 1, 0, 1, 0, 0, 0, 0});
    struct Case {
        std::string path;
        PicError load, size;
    };
    // Neither starts with its format's signature: readers are chosen by content, so neither is a
    // picture at all.
    for (const Case& c : {Case{dir / "bad.pcx", kPicNotAnImage, kPicNotAnImage},
                          Case{dir / "bad.gif", kPicNotAnImage, kPicNotAnImage},
                          Case{dir / "none.GIF", kPicOpenFailed, kPicOpenFailed}}) {
        SCOPED_TRACE(c.path);
        CRgbImage image;
        EXPECT_EQ(image.Load(c.path), c.load);
        EXPECT_FALSE(image.HasImage());
        // The outs start at 9 because a start value of 0 would let the checks below pass even if a
        // failed query wrote nothing.
        std::uint32_t w = 9, h = 9;
        EXPECT_EQ(CRgbImage::ReadImageSize(c.path, w, h), c.size);
        EXPECT_EQ(w, 0u);
        EXPECT_EQ(h, 0u);
    }
}

TEST(RgbImageGifPcx, SavesAllThreePcxTypes) {
    TempDir dir;
    const std::uint32_t width = 7, height = 5;
    const auto rgb = FewColours(width, height);
    testsupport::WritePpm(dir / "src.ppm", width, height, rgb.data());
    ASSERT_EQ(testsupport::Run(testsupport::OracleProgram("convert") + " " + testsupport::ShellQuote(dir / "src.ppm") + " " +
                               testsupport::ShellQuote(dir / "src.pcx"))
                  .exitCode,
              0);
    CRgbImage image;
    ASSERT_EQ(image.Load(dir / "src.pcx"), 0);
    ASSERT_EQ(Pixels(image), rgb);

    // 24 bits and the 256-colour palette keep every pixel; the file says which layout it is.
    for (auto [type, planes] : {std::pair{SavePcx24, 3}, std::pair{SavePcx8, 1}}) {
        SCOPED_TRACE(type);
        const std::string out = dir / ("out" + std::to_string(type) + ".pcx");
        ASSERT_EQ(image.SaveAs(out, type), 0);
        EXPECT_EQ(testsupport::ReadFile(out)[65], planes);
        const auto decoded = testsupport::DecodeWithImageMagick(out);
        ASSERT_TRUE(decoded.ok);
        EXPECT_EQ(decoded.rgb, rgb);
        CRgbImage back;
        ASSERT_EQ(back.Load(out), 0);
        EXPECT_EQ(Pixels(back), rgb);
    }

    // Gray: one plane whose index is the gray level, with the gray ramp as the palette.
    ASSERT_EQ(image.SaveAs(dir / "gray.pcx", SavePcxGray), 0);
    const auto file = testsupport::ReadFile(dir / "gray.pcx");
    ASSERT_GT(file.size(), 128u + 769u);
    EXPECT_EQ(file[65], 1);
    EXPECT_EQ(file[file.size() - 769], 12);
    for (int i = 0; i < 256; ++i) {
        const std::size_t at = file.size() - 768 + 3 * i;
        EXPECT_EQ(file[at], i);
        EXPECT_EQ(file[at + 1], i);
        EXPECT_EQ(file[at + 2], i);
    }
    PicRGBQuad palette[256];
    std::uint32_t w = 0, h = 0;
    PicHandle gray = PicReadPCX8((dir / "gray.pcx").c_str(), &w, &h, palette);
    ASSERT_NE(gray, nullptr);
    std::vector<std::uint8_t> expected(std::size_t{width} * height);
    ASSERT_TRUE(PicRGBToGray(rgb.data(), width, height, expected.data()));
    const auto* levels = static_cast<const std::uint8_t*>(PicBlockLock(gray));
    EXPECT_EQ(std::vector<std::uint8_t>(levels, levels + expected.size()), expected);
    PicBlockFree(gray);
    EXPECT_EQ(Pixels(image), rgb) << "saving never changes the picture";
}
