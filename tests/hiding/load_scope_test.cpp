// Detection and decoding share one load of the picture while a scope is alive.
#include <gtest/gtest.h>

#include <filesystem>

#include "hiding/load_scope.h"
#include "hiding/methods.h"
#include "hiding_fixtures.h"
#include "test_support.h"

namespace {

using hidingtest::ScriptedHost;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

class LoadScope : public testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directory(dir / "out");
        hidingtest::WriteBmp(dir / "c.bmp", hidingtest::MakePicture(12, 12));
        WriteFile(dir / "data.bin", {9, 8, 7});
        ASSERT_EQ(hidingtest::Encode777(host, dir / "c.bmp", dir / "data.bin", encoded), 0);
        host.Clear();
    }
    TempDir dir;
    std::string encoded = dir / "encoded.bmp";
    ScriptedHost host{dir / "out"};
};

TEST_F(LoadScope, ProbesAndDecoderReadThePictureOnce) {
    mirel::ImageLoadScope scope;
    ASSERT_EQ(mirel::ImageLoadScope::Current(), &scope);
    EXPECT_EQ(mirel::Probe666(host, encoded), 0);
    EXPECT_EQ(mirel::Probe886(host, encoded), 0);
    EXPECT_EQ(mirel::Probe777(host, encoded), 1);
    EXPECT_EQ(hidingtest::Decode777(host, encoded), 0);
    EXPECT_EQ(scope.FileLoads(), 1);
    EXPECT_EQ(ReadFile(dir / "out/data.bin"), (std::vector<std::uint8_t>{9, 8, 7}));
    EXPECT_TRUE(host.refusals.empty());

    // A picture that fails to load is remembered as such, too.
    EXPECT_EQ(mirel::Probe666(host, dir / "data.bin"), 0);
    EXPECT_EQ(hidingtest::Decode666(host, dir / "data.bin"), kPicNotAnImage);
    EXPECT_EQ(scope.FileLoads(), 2);
}

TEST_F(LoadScope, AChangedOrOtherFileIsLoadedAgain) {
    mirel::ImageLoadScope scope;
    EXPECT_EQ(mirel::Probe777(host, encoded), 1);

    // Same path, new contents: another method's record in a picture of another size.
    hidingtest::WriteBmp(dir / "c.bmp", hidingtest::MakePicture(14, 14));
    ASSERT_EQ(hidingtest::Encode886(host, dir / "c.bmp", dir / "data.bin", encoded), 0);
    EXPECT_EQ(mirel::Probe777(host, encoded), 0);
    EXPECT_EQ(mirel::Probe886(host, encoded), 1);
    EXPECT_EQ(scope.FileLoads(), 2);

    EXPECT_EQ(mirel::Probe886(host, dir / "c.bmp"), 0);
    EXPECT_EQ(scope.FileLoads(), 3);
}

TEST_F(LoadScope, EndsWithItsScopeAndNests) {
    {
        mirel::ImageLoadScope outer;
        {
            mirel::ImageLoadScope inner;
            EXPECT_EQ(mirel::ImageLoadScope::Current(), &inner);
            EXPECT_EQ(mirel::Probe777(host, encoded), 1);
            EXPECT_EQ(inner.FileLoads(), 1);
        }
        EXPECT_EQ(mirel::ImageLoadScope::Current(), &outer);
        EXPECT_EQ(outer.FileLoads(), 0);
    }
    EXPECT_EQ(mirel::ImageLoadScope::Current(), nullptr);
    EXPECT_EQ(mirel::Probe777(host, encoded), 1);
}

}  // namespace
