// The hidden record's bytes and the unpack steps, without any picture.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "hiding/frame.h"

namespace {

using mirel::PayloadHeader;

TEST(PayloadHeader, PacksTagAndLittleEndianLengths) {
    std::uint8_t bytes[16];
    // Pack must write all 16 bytes, the zeros after the tag included. Any byte it left alone would
    // still be 0xAA and fail the comparison.
    std::memset(bytes, 0xAA, sizeof bytes);
    PayloadHeader::ForMethod("Mi886", 9, 0x01020304).Pack(bytes);
    const std::uint8_t expected[16] = {'M', 'i', '8', '8', '6', 0, 0, 0, 9, 0, 0, 0, 0x04, 0x03, 0x02, 0x01};
    EXPECT_EQ(0, std::memcmp(bytes, expected, 16));

    // Junk after the tag's NUL, then two lengths with their top bit set. Unpack returns them as
    // they are, -1 and INT32_MIN, so range checks are up to whoever uses the header.
    const std::uint8_t hostile[16] = {'M', 'i', '6', '6', '6', 0, 'x', 'y', 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0x80};
    const PayloadHeader header = PayloadHeader::Unpack(hostile);
    EXPECT_EQ(header.nameLength, -1);
    EXPECT_EQ(header.dataLength, INT32_MIN);
    EXPECT_TRUE(header.HasTag("Mi666")) << "padding bytes are not looked at";
}

TEST(PayloadHeader, TagComparesAsStringWithinItsEightBytes) {
    struct Case {
        const char tag[8];
        bool matches;
    };
    const Case cases[] = {
        {{'M', 'i', '6', '6', '6', 0, 0, 0}, true},
        {{'M', 'i', '6', '6', '6', '6', 0, 0}, false},              // longer tag
        {{'M', 'i', '6', '6', 0, 0, 0, 0}, false},                  // shorter tag
        {{'M', 'i', '6', '6', '6', 'x', 'x', 'x'}, false},          // no NUL at all
        {{'M', 'i', '7', '7', '7', 0, 0, 0}, false},
    };
    for (const auto& c : cases) {
        PayloadHeader header;
        // Copied as 8 raw bytes, because one case has no NUL and a string copy would read on past
        // the array.
        std::memcpy(header.tag, c.tag, 8);
        EXPECT_EQ(header.HasTag("Mi666"), c.matches) << std::string(c.tag, 8);
    }
}

// Both functions cut after the last slash of either kind. ExtractName also drops a drive prefix,
// "C:evil" giving "evil", and can return an empty name, which the decoder has to refuse.
TEST(StoredNames, KeepOnlyTheFilesOwnName) {
    EXPECT_EQ(mirel::StoredName("/home/user/secret/data.txt"), "data.txt");
    EXPECT_EQ(mirel::StoredName("D:\\dir\\data.txt"), "data.txt");
    EXPECT_EQ(mirel::StoredName("data.txt"), "data.txt");
    // What a decoder writes, whatever a picture stores.
    EXPECT_EQ(mirel::ExtractName("../../etc/passwd"), "passwd");
    EXPECT_EQ(mirel::ExtractName("C:\\Windows\\evil.dll"), "evil.dll");
    EXPECT_EQ(mirel::ExtractName("C:evil"), "evil");
    EXPECT_EQ(mirel::ExtractName("dir/"), "");
    EXPECT_EQ(mirel::ExtractName("plain"), "plain");
}

// One unpack function with a buffer that spells a single payload byte in its layout. The functions
// return the number of buffer bytes used, or 0 when they refuse.
struct UnpackCase {
    const char* name;
    mirel::UnpackStep unpack;
    // A pair layout needs 4 buffer bytes, a bit layout 8. Blue pairs need 12, as only the third
    // byte of each pixel counts; the 0x13 fillers between them would give a wrong result if read.
    int unitsPerByte;  // buffer bytes per payload byte
    std::vector<std::uint8_t> units;  // one payload byte 0xB4, with noise in the high bits
};

// Names the case in ctest and failure output instead of dumping its bytes.
void PrintTo(const UnpackCase& c, std::ostream* os) { *os << c.name; }

class UnpackSteps : public testing::TestWithParam<UnpackCase> {};

TEST_P(UnpackSteps, ReadLowBitsLeastSignificantFirstAndRefuseShortOrHostileRequests) {
    const UnpackCase& c = GetParam();
    std::vector<std::uint8_t> units;
    // Three copies in a row show that the function moves on by the right amount after each byte.
    for (int i = 0; i < 3; ++i) units.insert(units.end(), c.units.begin(), c.units.end());
    const int per = c.unitsPerByte;

    std::uint8_t out[3] = {};
    // The arguments are the buffer, the output, the bytes wanted and the buffer bytes available.
    // Here the supply is exactly enough, and all of it is reported as used.
    EXPECT_EQ(c.unpack(units.data(), out, 3, 3 * per), 3 * per);
    EXPECT_EQ(out[0], 0xB4);
    EXPECT_EQ(out[2], 0xB4);

    // The sevens are a marker: a refused request must not write to the output at all.
    std::uint8_t untouched[4] = {7, 7, 7, 7};
    EXPECT_EQ(c.unpack(units.data(), untouched, 3, 3 * per - 1), 0) << "one unit short";
    EXPECT_EQ(c.unpack(units.data(), untouched, 0, 3 * per), 0) << "zero bytes";
    EXPECT_EQ(c.unpack(units.data(), untouched, -1, 3 * per), 0) << "negative count";
    EXPECT_EQ(c.unpack(units.data(), untouched, INT32_MIN, 3 * per), 0);
    EXPECT_EQ(c.unpack(units.data(), untouched, 1, -per), 0) << "negative availability";
    // INT32_MAX bytes times 4, 8 or 12 does not fit in 32 bits. A product that wrapped to a small
    // number would pass the size test and read far past the buffer.
    EXPECT_EQ(c.unpack(units.data(), untouched, INT32_MAX, INT32_MAX), 0) << "no wrap in the size test";
    EXPECT_EQ(untouched[0], 7);
}

// 0xB4 = 1011 0100: pairs 0, 1, 3, 2 and bits 0, 0, 1, 0, 1, 1, 0, 1.
INSTANTIATE_TEST_SUITE_P(
    All, UnpackSteps,
    testing::Values(UnpackCase{"Pairs", mirel::UnpackPairs, 4, {0xFC, 0x01, 0x57, 0xA6}},
                    UnpackCase{"Bits", mirel::UnpackBits, 8, {0xFE, 0x10, 0x21, 0x32, 0x43, 0x55, 0x66, 0x77}},
                    UnpackCase{"BluePairs",
                               mirel::UnpackBluePairs,
                               12,
                               {0x13, 0x13, 0xFC, 0x13, 0x13, 0x01, 0x13, 0x13, 0x57, 0x13, 0x13, 0xA6}}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
