// The 24-bit methods with PNG, TIFF and JPEG carriers, writing PNG and TIFF outputs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hiding/methods.h"
#include "hiding_fixtures.h"
#include "test_support.h"

namespace {

using hidingtest::ScriptedHost;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

using EncodeFn = PicError (*)(hidingtest::ScriptedHost&, const std::string&, const std::string&, const std::string&);
using DecodeFn = PicError (*)(hidingtest::ScriptedHost&, const std::string&);
using ProbeFn = int (*)(mirel::HidingHost&, const std::string&);

// The entry points of one method. The tests loop over these in plain code, so each failure has to
// name its method itself.
struct Method {
    const char* name;
    EncodeFn encode;
    DecodeFn decode;
    ProbeFn probe;
};

const Method kMethods[] = {
    {"666", hidingtest::Encode666, hidingtest::Decode666, mirel::Probe666},
    {"777", hidingtest::Encode777, hidingtest::Decode777, mirel::Probe777},
    {"886", hidingtest::Encode886, hidingtest::Decode886, mirel::Probe886},
};

// Writes the carrier picture in the format its name gives, through the library.
void WriteCarrier(const std::string& path, const hidingtest::Picture& p) {
    // Takes the text from the last dot on; a path without a dot makes substr throw. An extension
    // that is none of the three leaves ok false and is reported below.
    const std::string ext = path.substr(path.rfind('.'));
    bool ok = false;
    if (ext == ".png") ok = PicWritePNG24(path.c_str(), p.rgb.data(), p.width, p.height, 0.0);
    if (ext == ".tif") ok = PicWriteTIFF24(path.c_str(), p.rgb.data(), p.width, p.height);
    if (ext == ".jpg") ok = PicWriteJPG(path.c_str(), p.rgb.data(), p.width, p.height, 75, 1, 0);
    // A fatal assertion in a helper ends only the helper. The calling test goes on and would then
    // fail at its encode.
    ASSERT_TRUE(ok) << path;
}

TEST(PngTiffJpegCarriers, EveryMethodRoundTripsThroughEveryCarrierAndOutput) {
    TempDir dir;
    std::filesystem::create_directory(dir / "out");
    const auto picture = hidingtest::MakePicture(24, 20, 3);
    const std::string data = dir / "data.bin";
    WriteFile(data, hidingtest::Bytes(80, 11));
    for (const char* carrierName : {"c.png", "c.tif", "c.jpg"}) {
        const std::string carrier = dir / carrierName;
        PicClearPNGText();
        PicClearJPGComments();
        WriteCarrier(carrier, picture);
        for (const char* outputName : {"o.png", "o.tif", "o.tiff"}) {
            for (const Method& m : kMethods) {
                const std::string what = std::string(m.name) + " " + carrierName + " -> " + outputName;
                const std::string output = dir / outputName;
                ScriptedHost host(dir / "out");
                ASSERT_EQ(m.encode(host, carrier, data, output), 0) << what;
                ASSERT_TRUE(host.refusals.empty()) << what << ": " << host.refusals[0];
                // The output reads back, to other readers too, as the carrier with changed low bits.
                const testsupport::RgbPicture im = testsupport::DecodeWithImageMagick(output);
                ASSERT_TRUE(im.ok) << what;
                EXPECT_EQ(im.width, 24u) << what;
                EXPECT_EQ(m.probe(host, output), 1) << what;
                std::filesystem::remove(dir / "out/data.bin");
                ASSERT_EQ(m.decode(host, output), 0) << what;
                EXPECT_EQ(ReadFile(dir / "out/data.bin"), ReadFile(data)) << what;
            }
        }
    }
}

TEST(PngTiffJpegCarriers, TextOfAPngCarrierComesBackInTheOutputInOrder) {
    TempDir dir;
    const auto picture = hidingtest::MakePicture(16, 16, 7);
    const std::string carrier = dir / "c.png", output = dir / "o.png", data = dir / "d";
    // Start from an empty list: only the two entries added next may be in the carrier, and their
    // order is what the test is about.
    PicClearPNGText();
    PicAddPNGText("Title", "Holiday", 0);
    PicAddPNGText("Author", "Nobody in particular", 1);
    WriteCarrier(carrier, picture);
    WriteFile(data, {1, 2, 3});
    ScriptedHost host(dir.path().string());
    ASSERT_EQ(hidingtest::Encode886(host, carrier, data, output), 0);
    // An outside checker reads the chunks in file order, so the positions of its lines give the
    // order of the texts in the file.
    const std::string check = testsupport::Run("pngcheck -v " + testsupport::ShellQuote(output)).output;
    const auto title = check.find("keyword: Title"), author = check.find("keyword: Author");
    ASSERT_NE(title, std::string::npos) << check;
    ASSERT_NE(author, std::string::npos) << check;
    EXPECT_LT(title, author);
    // The carrier was written with 0.0 as its last argument, and its output must not gain a gamma
    // chunk either.
    EXPECT_EQ(check.find("gAMA"), std::string::npos);
    EXPECT_NE(check.find("No errors detected"), std::string::npos) << check;
}

}  // namespace
