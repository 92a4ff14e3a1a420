// The sealed flow's refusals: a data file above the picture's ceiling and one its texture cannot
// hide are told apart, each with the figure its front names.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "hiding/sealed.h"
#include "hiding/sealed_cost.h"
#include "hiding_fixtures.h"
#include "sealed/sealed_flow.h"
#include "test_support.h"

namespace {

using mirel::Outcome;
using mirel::RefusalReason;
using mirel::SealStatus;

// A carrier of a given room whose seal answers as told.
class ScriptedForm final : public mirel::SealedEncodeForm {
public:
    Outcome Load(const std::string&) override { return {}; }
    mirel::SealedRoomInfo Room() override { return room; }
    SealStatus Seal(const mirel::Passphrase&, std::string_view, const std::uint8_t*, std::size_t,
                    const mirel::SealedKdfCost&) override {
        ++seals;
        return status;
    }
    Outcome Write(const std::string&, bool) override { return {}; }

    mirel::SealedRoomInfo room{100, 200, false};
    SealStatus status = SealStatus::Ok;
    int seals = 0;
};

TEST(SealedFlow, TooBigAndTooLittleTextureAreDifferentRefusalsWithTheirFigures) {
    struct Case {
        const char* what;
        std::size_t dataBytes;
        SealStatus sealed;
        int seals;
        hidingtest::Refusal refused;
    };
    const Case cases[] = {
        {"above the ceiling once compressed", 150, SealStatus::TooBig, 1,
         {.reason = RefusalReason::SealedTooBig, .available = 100}},
        {"too little texture", 150, SealStatus::TooLittleTexture, 1,
         {.reason = RefusalReason::TooLittleTexture, .needed = 150}},
        // 64 times the textured room is refused before the file is read or sealed.
        {"refused unread", 64 * 200, SealStatus::Ok, 0, {.reason = RefusalReason::SealedTooBig, .available = 100}},
    };
    const auto passphrase = mirel::Passphrase::From("words");
    ASSERT_TRUE(passphrase);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir;
        testsupport::WriteFile(dir / "d", hidingtest::Bytes(c.dataBytes, 1));
        ScriptedForm form;
        form.status = c.sealed;
        hidingtest::ScriptedHost host;
        const Outcome outcome = mirel::RunSealedEncode(host, {dir / "c.bmp", dir / "d", dir / "o.png", &*passphrase},
                                                       form, mirel::kSealedCheapKdfCost);
        EXPECT_EQ(outcome.kind, mirel::OutcomeKind::Refused);
        EXPECT_EQ(hidingtest::RefusalOf(outcome), c.refused);
        EXPECT_EQ(form.seals, c.seals);
    }
}

// A picture whose sealed data declares more than it may unpack to: refused with both figures,
// and no file is written.
TEST(SealedFlow, SealedDataThatDeclaresTooMuchIsRefusedWithItsFigures) {
    class BombForm final : public mirel::SealedDecodeForm {
    public:
        Outcome Load(const std::string&) override { return {}; }
        mirel::OpenStatus Open(const mirel::Passphrase&, mirel::SealedContents& out, const mirel::SealedKdfCost&) override {
            out.declaredBytes = std::uint64_t{1} << 40;
            out.allowedBytes = 1u << 30;
            return mirel::OpenStatus::DeclaresTooMuch;
        }
    } form;
    const auto passphrase = mirel::Passphrase::From("words");
    ASSERT_TRUE(passphrase);
    testsupport::TempDir dir;
    hidingtest::ScriptedHost host(dir.path().string());
    const Outcome outcome = mirel::RunSealedDecode(host, {dir / "bomb.png", &*passphrase}, form, mirel::kSealedCheapKdfCost);
    EXPECT_EQ(outcome.kind, mirel::OutcomeKind::Refused);
    EXPECT_EQ(hidingtest::RefusalOf(outcome), (hidingtest::Refusal{.reason = RefusalReason::SealedDeclaresTooMuch,
                                                                   .file = dir / "bomb.png",
                                                                   .needed = std::uint64_t{1} << 40,
                                                                   .available = 1u << 30}));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
