// HEIC, AVIF and WebP carriers, made with Debian's own encoders, through every 24-bit method; the
// outputs, PNG and lossless WebP among them, decode back exactly.
#include <gtest/gtest.h>

#include <filesystem>

#include "hiding/methods.h"
#include "hiding_fixtures.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::ShellQuote;

TEST(NewCarriers, HeicAvifAndWebpRoundTripThroughEveryRgbMethod) {
    MIREL_REQUIRE_TOOL("heif-enc", "libheif-examples");
    MIREL_REQUIRE_TOOL("avifenc", "libavif-bin");
    MIREL_REQUIRE_TOOL("cwebp", "webp");
    testsupport::TempDir dir;
    const std::string png = dir / "photo.png";
    const auto picture = hidingtest::MakePicture(96, 64);
    ASSERT_TRUE(PicWritePNG24(png.c_str(), picture.rgb.data(), 96, 64, 0.0));
    struct Carrier {
        std::string command;
        std::string path;
    };
    const Carrier carriers[] = {
        {"heif-enc -q 60 " + ShellQuote(png) + " -o " + ShellQuote(dir / "c.heic"), dir / "c.heic"},
        {"avifenc --min 10 --max 30 " + ShellQuote(png) + " " + ShellQuote(dir / "c.avif"), dir / "c.avif"},
        {"cwebp -quiet -q 70 " + ShellQuote(png) + " -o " + ShellQuote(dir / "c.webp"), dir / "c.webp"},
        {"cwebp -quiet -lossless " + ShellQuote(png) + " -o " + ShellQuote(dir / "l.webp"), dir / "l.webp"},
    };
    using Encode = PicError (*)(hidingtest::ScriptedHost&, const std::string&, const std::string&, const std::string&);
    using Decode = PicError (*)(hidingtest::ScriptedHost&, const std::string&);
    const std::pair<Encode, Decode> methods[] = {
        {hidingtest::Encode666, hidingtest::Decode666}, {hidingtest::Encode777, hidingtest::Decode777}, {hidingtest::Encode886, hidingtest::Decode886}};
    testsupport::WriteFile(dir / "d", hidingtest::Bytes(200, 8));
    for (const Carrier& carrier : carriers) {
        SCOPED_TRACE(carrier.path);
        ASSERT_EQ(testsupport::Run(carrier.command + " >/dev/null 2>&1").exitCode, 0);
        for (const auto& [encode, decode] : methods) {
            for (const char* output : {"o.png", "o.webp"}) {
                SCOPED_TRACE(output);
                fs::create_directories(dir.path() / "out");
                fs::remove(dir.path() / "out/d");
                hidingtest::ScriptedHost host(dir / "out");
                ASSERT_EQ(encode(host, carrier.path, dir / "d", dir / output), 0);
                EXPECT_TRUE(host.refusals.empty()) << host.refusals.front();
                ASSERT_EQ(decode(host, dir / output), 0);
                EXPECT_EQ(ReadFile(dir / "out/d"), ReadFile(dir / "d"));
                fs::remove(dir / output);
            }
        }
    }
}

}  // namespace
