// JPEG carriers are read upright by their EXIF orientation, as ImageMagick's -auto-orient shows
// them, and their size is reported upright too.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "image/rgb_image.h"
#include "test_support.h"

using namespace testsupport;

namespace {

// Flat 8 x 8 squares of distinct colours: JPEG keeps them close, and any turn or mirror moves
// them far.
std::vector<std::uint8_t> Squares(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> rgb(std::size_t{w} * h * 3);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const unsigned square = (y / 8) * (w / 8) + x / 8;
            std::uint8_t* p = &rgb[(std::size_t{y} * w + x) * 3];
            p[0] = static_cast<std::uint8_t>(square * 53 % 256);
            p[1] = static_cast<std::uint8_t>(square * 101 % 256);
            p[2] = static_cast<std::uint8_t>(255 - square * 29 % 256);
        }
    return rgb;
}

// A JPEG of 48 x 32 squares whose EXIF block says `orientation`.
std::string OrientedJpeg(const TempDir& dir, int orientation) {
    const std::string path = dir / ("o" + std::to_string(orientation) + ".jpg");
    const auto rgb = Squares(48, 32);
    EXPECT_TRUE(PicWriteJPG(path.c_str(), rgb.data(), 48, 32, 95, 1, 0));
    EXPECT_EQ(testsupport::Run("exiftool -q -overwrite_original -n -Orientation=" + std::to_string(orientation) + " " +
                  ShellQuote(path) + " 2>&1")
                  .output,
              "");
    return path;
}

}  // namespace

TEST(JpegOrientation, EveryOrientationLoadsAsAutoOrientShowsIt) {
    TempDir dir;
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE("orientation " + std::to_string(orientation));
        const std::string path = OrientedJpeg(dir, orientation);
        ASSERT_EQ(testsupport::Run("exiftool -s3 -n -Orientation " + ShellQuote(path)).output, std::to_string(orientation) + "\n");
        const RgbPicture upright =
            ParsePpm(testsupport::Run(testsupport::OracleProgram("convert") + " " + ShellQuote(path) + " -auto-orient -depth 8 ppm:- 2>/dev/null").output);
        ASSERT_TRUE(upright.ok);

        CRgbImage image;
        ASSERT_EQ(image.Load(path), 0);
        ASSERT_EQ(image.m_width, upright.width);
        ASSERT_EQ(image.m_height, upright.height);
        // Both read through the same JPEG decoder: the pixels agree exactly.
        const std::uint8_t* pixels = image.Lock();
        EXPECT_TRUE(std::equal(upright.rgb.begin(), upright.rgb.end(), pixels));
        image.Unlock();

        std::uint32_t width = 0, height = 0;
        ASSERT_EQ(CRgbImage::ReadImageSize(path, width, height), 0);
        EXPECT_EQ(width, upright.width);
        EXPECT_EQ(height, upright.height);

        // From the file's bytes in memory: the same orientation, size and pixels.
        const std::vector<std::uint8_t> bytes = ReadFile(path);
        PicSource* source = PicOpenMemory(bytes.data(), bytes.size());
        ASSERT_NE(source, nullptr);
        width = height = 0;
        EXPECT_EQ(CRgbImage::ReadImageSize(source, width, height), 0);
        EXPECT_EQ(width, upright.width);
        EXPECT_EQ(height, upright.height);
        CRgbImage fromMemory;
        ASSERT_EQ(fromMemory.LoadFrom(source), 0);
        EXPECT_EQ(fromMemory.m_width, upright.width);
        EXPECT_TRUE(std::equal(upright.rgb.begin(), upright.rgb.end(), fromMemory.Lock()));
        EXPECT_TRUE(fromMemory.m_path.empty());
        PicCloseSource(source);
    }
}

// A tag out of range, or none at all, leaves the picture as stored.
TEST(JpegOrientation, MissingOrInvalidTagsLeaveThePictureAsStored) {
    TempDir dir;
    const auto rgb = Squares(48, 32);
    const std::string plain = dir / "plain.jpg";
    ASSERT_TRUE(PicWriteJPG(plain.c_str(), rgb.data(), 48, 32, 95, 1, 0));
    CRgbImage stored;
    ASSERT_EQ(stored.Load(plain), 0);
    const std::uint8_t* p = stored.Lock();
    const std::vector<std::uint8_t> storedPixels(p, p + rgb.size());
    stored.Unlock();

    const std::string invalid = dir / "invalid.jpg";
    std::filesystem::copy_file(plain, invalid);
    ASSERT_EQ(testsupport::Run("exiftool -q -m -overwrite_original -n -Orientation=9 " + ShellQuote(invalid) + " 2>&1").output, "");
    ASSERT_EQ(testsupport::Run("exiftool -s3 -n -Orientation " + ShellQuote(invalid)).output, "9\n");
    for (const std::string& path : {plain, invalid}) {
        CRgbImage image;
        ASSERT_EQ(image.Load(path), 0) << path;
        EXPECT_EQ(image.m_width, 48u);
        EXPECT_EQ(image.m_height, 32u);
        const std::uint8_t* q = image.Lock();
        EXPECT_EQ(std::vector<std::uint8_t>(q, q + rgb.size()), storedPixels) << path;
        image.Unlock();
    }
}
