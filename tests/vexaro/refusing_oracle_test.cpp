// The list of malformed corpus files, and the refusing oracle built on it: the corpus tests run a
// second time through that oracle (corpus_against_refusing_oracle in CTest), which proves nothing
// unless it really refuses the listed files and passes the others through untouched.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using namespace testsupport;

const std::string kRefusingOracle = std::string(MIREL_SOURCE_DIR) + "/tests/support/refusing_oracle";

// Points the oracle helpers at a folder for as long as it lives; nullptr means the default.
class OracleDir {
public:
    explicit OracleDir(const char* dir) {
        if (const char* old = std::getenv("MIREL_ORACLE_DIR")) saved_ = old;
        if (dir) setenv("MIREL_ORACLE_DIR", dir, 1);
        else unsetenv("MIREL_ORACLE_DIR");
    }
    ~OracleDir() {
        if (saved_) setenv("MIREL_ORACLE_DIR", saved_->c_str(), 1);
        else unsetenv("MIREL_ORACLE_DIR");
    }
    OracleDir(const OracleDir&) = delete;
    OracleDir& operator=(const OracleDir&) = delete;

private:
    std::optional<std::string> saved_;
};

TEST(MalformedList, NamesCorpusFilesEachWithAReason) {
    const auto& files = MalformedCorpus();
    ASSERT_FALSE(files.empty());
    for (const auto& [path, reason] : files) {
        SCOPED_TRACE(path);
        // A name that is not a file would let its file through the refusing oracle unnoticed.
        EXPECT_TRUE(fs::is_regular_file(Corpus(path)));
        EXPECT_EQ(path.find('\\'), std::string::npos);
        EXPECT_NE(path.substr(0, 3), "../");
        EXPECT_FALSE(reason.empty());
    }
    EXPECT_TRUE(IsMalformed("bmp/bmpsuite/q/pal4rlecut.bmp"));
    EXPECT_FALSE(IsMalformed("bmp/bmpsuite/g/pal4rle.bmp"));
}

struct ProgramCase {
    const char* program;
    std::string command;  // "{}" stands for the program, "FILE" for the file
    const char* listed;   // a malformed file the real program reads
    const char* good;
};

std::string CommandFor(const ProgramCase& c, const std::string& file) {
    std::string command = c.command;
    command.replace(command.find("FILE"), 4, file);
    command.replace(command.find("{}"), 2, OracleProgram(c.program));
    return command + " 2>/dev/null";
}

TEST(RefusingOracle, RefusesListedFilesInEveryFormOfArgumentAndPassesOthersThrough) {
    TempDir dir;
    const std::string out = ShellQuote(dir / "out");
    const std::vector<ProgramCase> cases = {
        {"convert", "{} FILE ppm:-", "bmp/bmpsuite/b/badbitssize.bmp", "bmp/bmpsuite/g/pal1.bmp"},
        // As DecodeWithImageMagick asks: a frame number after the name.
        {"convert", "{} FILE[0] -depth 8 ppm:-", "gif/pygif-test-suite/extra-pixels.gif", "gif/pygif-test-suite/four-colors.gif"},
        // Names relative to the folder the command changes to.
        {"convert", "cd " + ShellQuote(Corpus("")) + " && {} ./FILE ppm:-", "pcx/pillow/odd_stride.pcx", "pcx/zigimg/test-bpp8.pcx"},
        // As the batch tests ask: one listed file among good ones refuses the whole run.
        {"convert", "{} " + ShellQuote(Corpus("bmp/bmpsuite/g/pal8.bmp")) + " FILE ppm:-", "bmp/bmpsuite/b/baddens1.bmp",
         "bmp/bmpsuite/g/pal8os2.bmp"},
        {"identify", "{} -format %wx%h FILE", "tiff/libtiff/deflate-last-strip-extra-data.tiff", "tiff/libtiff/rgb-3c-8b.tiff"},
        {"djpeg", "{} -ppm FILE", "jpeg/pillow/hopper_16bit_qtables.jpg", "jpeg/pillow/hopper.jpg"},
        {"tiff2rgba", "{} FILE " + out + " && cat " + out, "tiff/libtiff/deflate-last-strip-extra-data.tiff",
         "tiff/libtiff/rgb-3c-8b.tiff"},
        {"gif2rgb", "{} -1 FILE", "gif/pygif-test-suite/extra-pixels.gif", "gif/giflib-pic/treescap.gif"},
        {"pcxtoppm", "{} FILE", "pcx/pillow/odd_stride.pcx", "pcx/zigimg/test-bpp8.pcx"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program + (" " + c.command));
        ASSERT_TRUE(IsMalformed(c.listed));
        ASSERT_FALSE(IsMalformed(c.good));
        const std::string listed = c.command.rfind("cd ", 0) == 0 ? c.listed : ShellQuote(Corpus(c.listed));
        const std::string good = c.command.rfind("cd ", 0) == 0 ? c.good : ShellQuote(Corpus(c.good));
        CommandResult realListed, realGood, refusedListed, passedGood;
        {
            const OracleDir real(nullptr);
            realListed = testsupport::Run(CommandFor(c, listed));
            realGood = testsupport::Run(CommandFor(c, good));
        }
        {
            const OracleDir refusing(kRefusingOracle.c_str());
            refusedListed = testsupport::Run(CommandFor(c, listed));
            passedGood = testsupport::Run(CommandFor(c, good));
        }
        // The real program reads both, so a refusal is the wrapper's doing.
        ASSERT_EQ(realListed.exitCode, 0);
        ASSERT_FALSE(realListed.output.empty());
        ASSERT_EQ(realGood.exitCode, 0);
        EXPECT_NE(refusedListed.exitCode, 0);
        EXPECT_TRUE(refusedListed.output.empty());
        EXPECT_EQ(passedGood.exitCode, 0);
        EXPECT_TRUE(passedGood.output == realGood.output) << "the good file reads as without the wrapper";
    }
}

TEST(RefusingOracle, RefusesEveryListedFileThroughBothDecoderHelpers) {
    std::vector<std::string> listed;
    for (const auto& [path, reason] : MalformedCorpus()) listed.push_back(Corpus(path));
    const std::string good = Corpus("bmp/bmpsuite/g/pal1.bmp"), alsoListed = Corpus("bmp/bmpsuite/b/badplanes.bmp");
    ASSERT_TRUE(IsMalformed("bmp/bmpsuite/b/badplanes.bmp"));

    std::vector<RgbPicture> realMixed;
    RgbPicture realPillow, realMagick;
    {
        const OracleDir real(nullptr);
        realMixed = DecodeManyWithPillow({good, alsoListed, good});
        realPillow = DecodeWithPillow(alsoListed);
        realMagick = DecodeWithImageMagick(Corpus("bmp/bmpsuite/b/badbitssize.bmp"));
    }
    ASSERT_EQ(realMixed.size(), 3u);
    ASSERT_TRUE(realMixed[0].ok && realMixed[1].ok && realMixed[2].ok) << "real Pillow reads all three";
    ASSERT_TRUE(realPillow.ok);
    ASSERT_TRUE(realMagick.ok);

    const OracleDir refusing(kRefusingOracle.c_str());
    // One Pillow process for many files refuses only the listed ones among them.
    const auto mixed = DecodeManyWithPillow({good, alsoListed, good});
    ASSERT_EQ(mixed.size(), 3u);
    EXPECT_TRUE(mixed[0].ok && mixed[2].ok);
    EXPECT_TRUE(mixed[0].rgb == realMixed[0].rgb);
    EXPECT_FALSE(mixed[1].ok);
    EXPECT_FALSE(DecodeWithPillow(alsoListed).ok);

    const auto pillow = DecodeManyWithPillow(listed);
    ASSERT_EQ(pillow.size(), listed.size());
    for (std::size_t i = 0; i < listed.size(); ++i) {
        SCOPED_TRACE(listed[i]);
        EXPECT_FALSE(pillow[i].ok);
        EXPECT_FALSE(DecodeWithImageMagick(listed[i]).ok);
    }
}

}  // namespace
