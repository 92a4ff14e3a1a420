// GIF and PCX carriers through a 24-bit method, with the output written as PCX.
#include <gtest/gtest.h>

#include <filesystem>

#include "hiding/methods.h"
#include "hiding_fixtures.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;

TEST(GifPcxCarriers, GifAndPcxCarriersRoundTripThroughA24BitPcxOutput) {
    for (const char* carrier : {"gif/giflib-pic/treescap.gif", "pcx/kryptan-pcx/marbles.pcx"}) {
        SCOPED_TRACE(carrier);
        testsupport::TempDir dir;
        fs::create_directory(dir / "out");
        const std::string data = dir / "d";
        testsupport::WriteFile(data, hidingtest::Bytes(100, 3));
        const std::string output = dir / "encoded.PCX";  // the extension matches without regard to case

        hidingtest::ScriptedHost host(dir / "out");
        ASSERT_EQ(hidingtest::Encode777(host, testsupport::Corpus(carrier), data, output), 0);
        EXPECT_TRUE(host.refusals.empty());
        const auto file = ReadFile(output);
        ASSERT_GT(file.size(), 128u);
        EXPECT_EQ(file[0], 10);
        EXPECT_EQ(file[65], 3) << "three planes of 8 bits";

        host.Clear();
        EXPECT_EQ(mirel::Probe777(host, output), 1);
        ASSERT_EQ(hidingtest::Decode777(host, output), 0);
        EXPECT_EQ(ReadFile(dir / "out/d"), ReadFile(data));
    }
}

}  // namespace
