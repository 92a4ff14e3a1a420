// The format table's rows name their fields, and a field a row leaves out is null: a row that
// forgets a reader or a writer still compiles, so what every row needs is checked here.
#include <gtest/gtest.h>

#include "image/formats.h"

namespace {

TEST(FormatRows, EachHasItsReadersAndTheWritersItsTypesAndFlagsPromise) {
    for (const mirel::ImageFormat& f : mirel::ImageFormats()) {
        SCOPED_TRACE(f.name ? f.name : "a row without a name");
        ASSERT_NE(f.name, nullptr);
        EXPECT_NE(f.extensions[0], nullptr);
        EXPECT_NE(f.hasSignature, nullptr);
        // CRgbImage loads and measures through the source forms, the methods through the paths.
        EXPECT_NE(f.readRgb, nullptr);
        EXPECT_NE(f.readSize, nullptr);
        EXPECT_NE(f.readRgbFrom, nullptr);
        EXPECT_NE(f.readSizeFrom, nullptr);
        EXPECT_EQ(f.colourType != 0, f.writeRgb != nullptr);
        EXPECT_TRUE(f.colourType == 0 || f.loadedType == f.colourType);
        EXPECT_TRUE(f.paletteType == 0 || f.writeIndexed);
        EXPECT_TRUE(f.grayType == 0 || f.writeIndexed || f.writeRgb);
        EXPECT_TRUE(!f.Has(mirel::kFormatRgbOutput) || f.writeRgb);
        EXPECT_EQ(f.Has(mirel::kFormatPaletteOutput), f.writePaletteOutput != nullptr);
    }
}

}  // namespace
