// The dialog's 24-bit hiding members, run against the real methods with the scripted platform:
// what the user sees (status, bar, prompts) and what lands on disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/choosers.h"
#include "app/mirel_dlg.h"
#include "fake_platform.h"
#include "test_support.h"

using mirel::MessageAnswer;
using mirel::testing::FakePlatform;
using testsupport::ReadFile;
using testsupport::TempDir;
using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::string>;
namespace fs = std::filesystem;

namespace {

// Decoders write under the stored name in the current directory: run each test inside its
// own temporary folder.
class InTempDir : public ::testing::Test {
protected:
    TempDir dir;
    // Taken while the fixture is built, so before SetUp changes the folder; TearDown returns here
    // while dir still exists.
    fs::path previous = fs::current_path();
    FakePlatform platform;
    // Declared after platform because it is built on it, and members are destroyed in reverse
    // order.
    CMirelDlg dlg{platform};

    void SetUp() override { fs::current_path(dir.path()); }
    void TearDown() override { fs::current_path(previous); }

    // A 24 x 16 carrier (holds 1152 bytes of 666 units) and a data file to hide.
    void MakeInputs(const Bytes& data) {
        std::vector<std::uint8_t> rgb(24 * 16 * 3);
        // 13 is odd, so the bytes run through 256 different values before repeating, the same on
        // every run: 5, 18, 31, and 265 wraps to 9 at i = 20.
        for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(i * 13 + 5);
        ASSERT_TRUE(PicWriteBMP24((dir / "carrier.bmp").c_str(), rgb.data(), 24, 16));
        // The data file sits one folder down, so a secret.txt in the current directory can only
        // come from a decoder, not from the input.
        fs::create_directory(dir / "docs");
        testsupport::WriteFile(dir / "docs/secret.txt", data);
        // The tests call the Encode members directly, without OnEncode, so the paths go straight
        // into the dialog and not into platform.controls.
        dlg.m_imageFile = dir / "carrier.bmp";
        dlg.m_dataFile = dir / "docs/secret.txt";
        dlg.m_outputFile = dir / "encoded.bmp";
        dlg.InitProgress();
    }
};

struct Method {
    const char* name;
    PicError (CMirelDlg::*encode)();
    PicError (CMirelDlg::*decode)(const std::string&);
    int (CMirelDlg::*probe)(const std::string&);
};

const Method kMethods[] = {
    {"666", &CMirelDlg::Encode666, &CMirelDlg::Decode666, &CMirelDlg::Probe666},
    {"777", &CMirelDlg::Encode777, &CMirelDlg::Decode777, &CMirelDlg::Probe777},
    {"886", &CMirelDlg::Encode886, &CMirelDlg::Decode886, &CMirelDlg::Probe886},
};

// The zero byte would cut the data short if it were handled as a C string; 0xFF and the newline
// catch sign and text-mode mistakes.
const Bytes kData = {'h', 'i', 'd', 'd', 'e', 'n', 0, 1, 2, 0xFF, '\n'};

}  // namespace

TEST_F(InTempDir, EachMethodRoundTripsThroughTheDialogWithTheFullProtocol) {
    MakeInputs(kData);
    for (const auto& method : kMethods) {
        SCOPED_TRACE(method.name);
        // One platform serves the three rounds, so its records are emptied for each; messages is
        // left to grow because no round may add one.
        platform.log.clear();
        platform.statusShown.clear();
        platform.pauses.clear();

        ASSERT_EQ((dlg.*method.encode)(), 0);
        EXPECT_TRUE(platform.messages.empty());
        EXPECT_EQ(platform.StatusTrail(), (Lines{"Reading", "Set up", "Encoding", "Writing", ""}));
        // From the second round on, the bar still stands at 5 from the decode before, so each
        // encode has to go back to 0 before its five steps.
        EXPECT_EQ(platform.LogOf("progress"), (Lines{"progress pos 0", "progress stepit", "progress stepit",
                                                     "progress stepit", "progress stepit", "progress stepit"}));
        EXPECT_EQ(dlg.m_progress.Pos(), 5) << "a full run fills the bar";
        EXPECT_EQ(platform.pauses, std::vector<int>{750});
        EXPECT_EQ(platform.cursorDepth, 0);

        const std::string encoded = dir / "encoded.bmp";
        // Both loops walk kMethods by reference, so the addresses match for the encoding method's
        // own row only; copies would never compare equal.
        for (const auto& other : kMethods)
            EXPECT_EQ((dlg.*other.probe)(encoded), &other == &method ? 1 : 0) << "probe " << other.name;

        // The probes set the status too, so their texts must go before the decoder's trail is
        // checked.
        platform.statusShown.clear();
        platform.pauses.clear();
        // The previous round left its extracted file here, and decoding over it would raise an
        // unscripted question. In the first round there is nothing to remove, which is no error.
        fs::remove(dir / "secret.txt");
        ASSERT_EQ((dlg.*method.decode)(encoded), 0);
        EXPECT_TRUE(platform.messages.empty());
        // The record holds the data file's own name, never its directory.
        EXPECT_EQ(ReadFile(dir / "secret.txt"), kData);
        EXPECT_EQ(platform.StatusTrail(), (Lines{"Reading", "Decoding", "Extracted secret.txt"}));
        EXPECT_EQ(dlg.m_progress.Pos(), 5);
        EXPECT_EQ(platform.pauses, std::vector<int>{750});
    }
}

TEST_F(InTempDir, ExtractingOverAnExistingFileAsksFirst) {
    MakeInputs(kData);
    ASSERT_EQ(dlg.Encode666(), 0);
    const std::string encoded = dir / "encoded.bmp";
    const Bytes old = {'o', 'l', 'd'};

    // Yes: overwritten in place.
    testsupport::WriteFile(dir / "secret.txt", old);
    platform.answers = {MessageAnswer::Yes};
    ASSERT_EQ(dlg.Decode666(encoded), 0);
    EXPECT_EQ(ReadFile(dir / "secret.txt"), kData);
    ASSERT_EQ(platform.messages.size(), 1u);
    EXPECT_EQ(platform.messages[0].text, mirel::ReplaceQuestion("secret.txt"));
    EXPECT_EQ(platform.messages[0].buttons, mirel::MessageButtons::YesNoCancel);

    // No, then a name in the chooser: written there, the old file left alone.
    testsupport::WriteFile(dir / "secret.txt", old);
    const std::string renamed = dir / "renamed.txt";
    platform.answers = {MessageAnswer::No};
    platform.choices = {renamed};
    ASSERT_EQ(dlg.Decode666(encoded), 0);
    EXPECT_EQ(ReadFile(renamed), kData);
    EXPECT_EQ(ReadFile(dir / "secret.txt"), old);
    // The whole chooser is compared, so the defaults count as well as the two fields set here. The
    // folder comes from current_path(), which may spell a path through symbolic links differently
    // from dir.
    mirel::FileChooser onTheName = mirel::ExtractedFileChooser();
    onTheName.initialName = "secret.txt";
    onTheName.initialFolder = fs::current_path().string();
    EXPECT_EQ(platform.choosers.back(), onTheName);
    EXPECT_EQ(dlg.m_status, "Extracted " + renamed);

    // No, then cancel: nothing written, nothing claimed.
    platform.answers = {MessageAnswer::No};
    platform.choices = {std::nullopt};
    // The line still says "Extracted" from the decode before, which would spoil the check below.
    // Cancelling is not an error, so the decode still returns 0.
    dlg.SetStatus("");
    ASSERT_EQ(dlg.Decode666(encoded), 0);
    EXPECT_EQ(ReadFile(dir / "secret.txt"), old);
    EXPECT_EQ(dlg.m_status.rfind("Extracted", 0), std::string::npos) << dlg.m_status;
    EXPECT_TRUE(platform.ScriptDone());
}

TEST_F(InTempDir, ACarrierTooSmallIsReportedOnceAndNothingIsWritten) {
    // The picture has 24 * 16 * 3 = 1152 colour bytes in total, fewer than the data even if every
    // bit were replaced.
    MakeInputs(Bytes(2000, 0x5A));  // 24 x 16 cannot hold 2000 bytes with any method
    for (const auto& method : kMethods) {
        SCOPED_TRACE(method.name);
        platform.messages.clear();
        EXPECT_EQ((dlg.*method.encode)(), 0) << "the method reported it itself";
        ASSERT_EQ(platform.messages.size(), 1u);
        // Only the start of the text is compared; what follows the line break is left open.
        EXPECT_EQ(platform.messages[0].text.rfind("Data file will not fit in specified image!\n", 0), 0u);
        EXPECT_FALSE(fs::exists(dir / "encoded.bmp"));
    }
}
