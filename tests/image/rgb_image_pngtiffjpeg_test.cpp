// CRgbImage with PNG, TIFF and JPEG files: the readers by extension, the metadata carried from
// load to save, and the save types of those formats.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "image/rgb_image.h"
#include "test_support.h"

using namespace testsupport;

namespace {

// Widening w to size_t first keeps the product from wrapping at 32 bits. The bytes depend on the
// index alone, so equal dimensions give equal pictures. Byte 7, for example, is (259 ^ 1) = 258,
// which the cast cuts down to 2.
std::vector<std::uint8_t> Picture(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> rgb(std::size_t{w} * h * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>((i * 37) ^ (i / 5));
    return rgb;
}

// Copies the pixels out between Lock and Unlock, so the result outlives the lock. The image must
// hold a picture, since Lock gives a null pointer on an empty one.
std::vector<std::uint8_t> Pixels(CRgbImage& image) {
    const std::uint8_t* p = image.Lock();
    std::vector<std::uint8_t> bytes(p, p + std::size_t{image.m_width} * image.m_height * 3);
    image.Unlock();
    return bytes;
}

// Error output is merged into the returned text and the exit status is dropped, so a caller sees a
// tool's complaint only in the string it compares or searches.
std::string Tool(const std::string& command) { return testsupport::Run(command + " 2>&1").output; }

TEST(RgbImagePng, TwoTextChunksComeBackInOrderWithoutGamma) {
    TempDir dir;
    const auto rgb = Picture(30, 20);
    const std::string carrier = dir / "carrier.png";
    // The text calls take no handle: entries gather in a list that the next PNG write picks up.
    // Clearing first keeps entries of an earlier test out of the carrier.
    PicClearPNGText();
    PicAddPNGText("Title", "The carrier", 0);
    PicAddPNGText("Author", "Somebody", 1);
    ASSERT_TRUE(PicWritePNG24(carrier.c_str(), rgb.data(), 30, 20, 0.45455));

    CRgbImage image;
    ASSERT_EQ(image.Load(carrier), 0);
    EXPECT_EQ(image.m_type, SavePng24);
    EXPECT_EQ(image.m_pngKeys, (std::vector<std::string>{"Title", "Author"}));
    EXPECT_EQ(image.m_pngValues, (std::vector<std::string>{"The carrier", "Somebody"}));
    EXPECT_EQ(Pixels(image), rgb);  // gAMA 0.45455 against screen gamma 2.2: no correction

    const std::string out = dir / "out.png";
    ASSERT_EQ(image.SaveAs(out, SavePng24), 0);
    const std::string check = Tool("pngcheck -v " + ShellQuote(out));
    // Both now plain tEXt chunks, in the carrier's order.
    const auto title = check.find("tEXt at offset"), author = check.find("tEXt at offset", title + 1);
    // Checking author alone covers both chunks. With no tEXt at all, title is npos, title + 1
    // wraps to 0, and the second search fails as well.
    ASSERT_NE(author, std::string::npos) << check;
    EXPECT_NE(check.find("keyword: Title", title), std::string::npos);
    EXPECT_NE(check.find("keyword: Author", author), std::string::npos);
    // The search for Title from the first chunk on would also succeed if Title sat in the second
    // one, so the order needs this comparison of its own.
    EXPECT_LT(check.find("keyword: Title"), check.find("keyword: Author"));
    EXPECT_EQ(check.find("zTXt"), std::string::npos);
    // The carrier was written with a gamma of 0.45455, but the saved copy must not pass it on.
    EXPECT_EQ(check.find("gAMA"), std::string::npos);
    EXPECT_NE(check.find("No errors"), std::string::npos) << check;

    CRgbImage back;
    ASSERT_EQ(back.Load(out), 0);
    EXPECT_EQ(Pixels(back), rgb);
    EXPECT_EQ(back.m_pngKeys, image.m_pngKeys);
}

TEST(RgbImagePng, AFailedWriteIsReportedAndTheNextSaveCarriesNoStaleText) {
    TempDir dir;
    const auto rgb = Picture(4, 4);
    const std::string carrier = dir / "carrier.png";
    PicClearPNGText();
    PicAddPNGText("Kept", "yes", 0);
    ASSERT_TRUE(PicWritePNG24(carrier.c_str(), rgb.data(), 4, 4, 0.0));
    CRgbImage image;
    ASSERT_EQ(image.Load(carrier), 0);
    // The folder does not exist, so the write fails while the image still carries the text entry
    // "Kept". That makes it the case in which an entry could be left over for the next file.
    EXPECT_EQ(image.SaveAs(dir / "no/such/folder/out.png", SavePng24), kPicOpenFailed);

    // A plain picture saved as PNG afterwards has no text from the failed attempt.
    const std::string bmpLike = dir / "plain.tif";
    // Going through a TIFF gives a picture without text entries of its own, so a tEXt chunk in
    // plain.png could only stem from the failed save.
    ASSERT_TRUE(PicWriteTIFF24(bmpLike.c_str(), rgb.data(), 4, 4));
    CRgbImage plain;
    ASSERT_EQ(plain.Load(bmpLike), 0);
    const std::string out = dir / "plain.png";
    ASSERT_EQ(plain.SaveAs(out, SavePng24), 0);
    EXPECT_EQ(Tool("pngcheck -v " + ShellQuote(out)).find("tEXt"), std::string::npos);
}

TEST(RgbImageJpeg, CommentsAreCarriedAndBothSaveTypesWrite) {
    TempDir dir;
    const auto rgb = Picture(24, 16);
    const std::string carrier = dir / "carrier.jpg";
    // JPEG comments gather in a list between calls just as PNG text does, so it is emptied before
    // the carrier's two are added.
    PicClearJPGComments();
    PicAddJPGComment("one");
    PicAddJPGComment("two");
    ASSERT_TRUE(PicWriteJPG(carrier.c_str(), rgb.data(), 24, 16, 90, 1, 0));
    // Emptied again after the write, so the comments found in the saved files must have travelled
    // through Load and m_jpegComments and not straight from this list.
    PicClearJPGComments();

    CRgbImage image;
    ASSERT_EQ(image.Load(carrier), 0);
    EXPECT_EQ(image.m_type, SaveJpegColor);
    EXPECT_EQ(image.m_jpegComments, (std::vector<std::string>{"one", "two"}));
    EXPECT_TRUE(image.m_pngKeys.empty());

    const std::string colour = dir / "colour.jpg", gray = dir / "gray.jpg";
    ASSERT_EQ(image.SaveAs(colour, SaveJpegColor), 0);
    ASSERT_EQ(image.SaveAs(gray, SaveJpegGray), 0);
    // The whole output is compared, which checks the number of comments and their order along with
    // their text.
    EXPECT_EQ(Tool("rdjpgcom " + ShellQuote(colour)), "one\ntwo\n");
    EXPECT_EQ(Tool(testsupport::OracleProgram("identify") + " -format %[colorspace] " + ShellQuote(colour)), "sRGB");
    // The gray save must produce a real grayscale file, not a colour file with equal channels.
    // Because error output is merged in, a warning from the tool would fail the comparison too.
    EXPECT_EQ(Tool(testsupport::OracleProgram("identify") + " -format %[colorspace] " + ShellQuote(gray)), "Gray");
    EXPECT_EQ(Tool("rdjpgcom " + ShellQuote(gray)), "one\ntwo\n");
}

TEST(RgbImageFormats, ExtensionsChooseReadersWhateverTheirCase) {
    TempDir dir;
    const auto rgb = Picture(11, 7);
    const std::string tif = dir / "a.tif", png = dir / "a.png", jpg = dir / "a.jpg";
    ASSERT_TRUE(PicWriteTIFF24(tif.c_str(), rgb.data(), 11, 7));
    PicClearPNGText();
    ASSERT_TRUE(PicWritePNG24(png.c_str(), rgb.data(), 11, 7, 0.0));
    PicClearJPGComments();
    ASSERT_TRUE(PicWriteJPG(jpg.c_str(), rgb.data(), 11, 7, 75, 1, 0));
    // The same bytes under other spellings of the extension.
    const struct {
        // source is one of the three files written above, name is the copy to create, and type is
        // what m_type must hold after loading that copy.
        std::string source, name;
        std::int32_t type;
    } cases[] = {
        {tif, "b.TIF", SaveTiff24}, {tif, "c.Tiff", SaveTiff24}, {png, "d.PNG", SavePng24},
        {jpg, "e.JPEG", SaveJpegColor}, {jpg, "f.jpg  ", SaveJpegColor}, {jpg, "g.JpG", SaveJpegColor},
    };
    for (const auto& c : cases) {
        const std::string path = dir / c.name;
        WriteFile(path, ReadFile(c.source));
        CRgbImage image;
        ASSERT_EQ(image.Load(path), 0) << c.name;
        EXPECT_EQ(image.m_type, c.type) << c.name;
        EXPECT_EQ(image.m_width, 11u);
        // JPEG is lossy, so its decoded bytes need not equal the original. Only the TIFF and PNG
        // copies are compared pixel by pixel.
        if (c.type != SaveJpegColor) {
            EXPECT_EQ(Pixels(image), rgb) << c.name;
        }
        // Both start at 0, so the 11 and 7 expected below can only come from the call itself.
        std::uint32_t w = 0, h = 0;
        EXPECT_EQ(CRgbImage::ReadImageSize(path, w, h), 0) << c.name;
        EXPECT_EQ(w, 11u) << c.name;
        EXPECT_EQ(h, 7u) << c.name;
    }
}

TEST(RgbImageFormats, TiffSaveReadsBackAndBrokenFilesGiveTheReadersErrors) {
    TempDir dir;
    const auto rgb = Picture(13, 9);
    const std::string source = dir / "s.png";
    PicClearPNGText();
    ASSERT_TRUE(PicWritePNG24(source.c_str(), rgb.data(), 13, 9, 0.0));
    CRgbImage image;
    ASSERT_EQ(image.Load(source), 0);
    const std::string out = dir / "out.tiff";
    ASSERT_EQ(image.SaveAs(out, SaveTiff24), 0);
    // An independent decoder reads the file back, so a mistake shared by the project's own TIFF
    // writer and reader would still show.
    EXPECT_EQ(DecodeWithImageMagick(out).rgb, rgb);

    const std::string notPng = dir / "text.png", notJpg = dir / "text.jpg", notTif = dir / "text.tif";
    // Five bytes of plain text match none of the three formats, whatever the extension promises.
    for (const auto& p : {notPng, notJpg, notTif}) WriteFile(p, {'h', 'e', 'l', 'l', 'o'});
    const struct {
        std::string path;
        PicError error;
    } cases[] = {{notPng, kPicNotAnImage}, {notJpg, kPicNotAnImage}, {notTif, kPicNotAnImage}};
    for (const auto& c : cases) {
        CRgbImage broken;
        EXPECT_EQ(broken.Load(c.path), c.error) << c.path;
        EXPECT_FALSE(broken.HasImage());
        EXPECT_EQ(broken.m_type, 0);
    }
}

TEST(RgbImageFormats, PaletteAndGraySaveTypesWriteIndexedFiles) {
    TempDir dir;
    const std::uint32_t w = 32, h = 16;
    std::vector<std::uint8_t> rgb(std::size_t{w} * h * 3);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = &rgb[(std::size_t{y} * w + x) * 3];
            // Red reaches 31 * 8 = 248 and green 15 * 16 = 240, so nothing wraps. Each of the 512
            // pixels has a colour of its own, twice what a palette holds, which forces the
            // quantizer to merge colours.
            p[0] = static_cast<std::uint8_t>(x * 8), p[1] = static_cast<std::uint8_t>(y * 16), p[2] = 128;
        }
    const std::string source = dir / "s.tif";
    ASSERT_TRUE(PicWriteTIFF24(source.c_str(), rgb.data(), w, h));
    CRgbImage image;
    ASSERT_EQ(image.Load(source), 0);
    std::vector<std::uint8_t> gray(std::size_t{w} * h);
    // This is the reference for the gray save types, whose indices must equal these values
    // exactly.
    ASSERT_TRUE(PicRGBToGray(rgb.data(), w, h, gray.data()));

    const struct {
        RgbSaveType type;
        const char* name;
        // Selects the check below: exact gray values when true, an average colour error when
        // false.
        bool gray;
    } cases[] = {{SavePng8, "p.png", false}, {SavePngGray, "g.png", true}, {SaveTiff8, "p.tif", false},
                 {SaveTiffGray, "g.tif", true}};
    for (const auto& c : cases) {
        const std::string path = dir / c.name;
        ASSERT_EQ(image.SaveAs(path, c.type), 0) << c.name;
        PicRGBQuad palette[256] = {};
        std::uint32_t rw = 0, rh = 0;
        const bool png = std::string(c.name).ends_with(".png");
        // The 8-bit readers double as the format check, since a null block is taken to mean that
        // the file has no palette.
        PicHandle block = png ? PicReadPNG8(path.c_str(), &rw, &rh, palette) : PicReadTIFF8(path.c_str(), &rw, &rh, palette);
        ASSERT_NE(block, nullptr) << c.name << " is not a palette file";
        const auto* indices = static_cast<const std::uint8_t*>(PicBlockLock(block));
        double error = 0;
        for (std::size_t i = 0; i < gray.size(); ++i) {
            // An index is one byte and the palette has 256 entries, so the lookup cannot leave the
            // array.
            const PicRGBQuad& q = palette[indices[i]];
            if (c.gray) {
                ASSERT_EQ(indices[i], gray[i]) << c.name << " " << i;
                // The palette must be the plain ramp, in which entry 200 is (200, 200, 200), so an
                // index is also its own gray level.
                ASSERT_TRUE(q.red == indices[i] && q.green == indices[i] && q.blue == indices[i]) << c.name;
            } else {
                error += std::abs(q.red - rgb[i * 3]) + std::abs(q.green - rgb[i * 3 + 1]) + std::abs(q.blue - rgb[i * 3 + 2]);
            }
        }
        // The error sums three channels per pixel, so 12 allows an average of 4 per channel, or a
        // total below 6144 over the 512 pixels. For gray files the sum stays 0, as they were
        // checked exactly above.
        EXPECT_LT(error / gray.size(), 12.0) << c.name;  // the quantized picture still looks like the source
        // The block returned by the reader belongs to the test, which ends its lock before freeing
        // it.
        PicBlockUnlock(block);
        PicBlockFree(block);
    }
    EXPECT_EQ(Pixels(image), rgb);  // saving never changes the picture
}

}  // namespace
