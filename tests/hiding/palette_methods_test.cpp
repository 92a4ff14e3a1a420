// The palette methods 6/8 and 7/8 through the whole frame, with BMP carriers and a scripted host.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>

#include "hiding/frame.h"
#include "hiding/methods.h"
#include "hiding/palette.h"
#include "hiding_fixtures.h"
#include "test_support.h"

namespace {

using hidingtest::Refusal;
using hidingtest::ScriptedHost;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;
namespace fs = std::filesystem;

using EncodeFn = PicError (*)(hidingtest::ScriptedHost&, const std::string&, const std::string&, const std::string&);
using DecodeFn = PicError (*)(hidingtest::ScriptedHost&, const std::string&);
using ProbeFn = int (*)(mirel::HidingHost&, const std::string&);

struct Method {
    const char* name;
    const char* tag;
    mirel::HidingMethod method;
    EncodeFn encode;
    DecodeFn decode;
    ProbeFn probe;
    int payloadBits;             // low index bits carrying the payload
    std::size_t capacity16x16;   // largest record a 16 x 16 carrier takes
    int requiredForOneMore;      // the pixels the refusal names one byte later
    std::vector<std::string> encodeEvents;  // a full run, in order
};

const Method kMethods[] = {
    {"Palette68", "Mir68", mirel::Palette68, hidingtest::Encode68, hidingtest::Decode68, mirel::Probe68, 2, 64, 260,
     {"reset", "wait+", "step", "step", "status:Reading", "step", "status:Set up", "status:Encoding", "step",
      "status:Writing", "status:", "step", "pause:750", "wait-"}},
    {"Palette78", "Mir78", mirel::Palette78, hidingtest::Encode78, hidingtest::Decode78, mirel::Probe78, 1, 32, 264,
     {"reset", "wait+", "step", "status:Reading", "step", "step", "status:Set up", "step", "status:Encoding",
      "status:Writing", "step", "status:", "pause:750", "wait-"}},
};

const Method& OtherMethod(const Method& m) { return std::strcmp(m.name, kMethods[0].name) == 0 ? kMethods[1] : kMethods[0]; }

struct Indexed {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> indices;
    std::vector<PicRGBQuad> palette;
};

Indexed ReadIndexed(const std::string& path) {
    Indexed image;
    image.palette.assign(256, PicRGBQuad{});
    PicHandle block = mirel::ReadIndexedImage(path, &image.width, &image.height, image.palette.data());
    EXPECT_NE(block, nullptr) << path;
    if (!block) return image;
    const auto* bytes = static_cast<const std::uint8_t*>(PicBlockLock(block));
    image.indices.assign(bytes, bytes + std::size_t{image.width} * image.height);
    PicBlockUnlock(block);
    PicBlockFree(block);
    return image;
}

// The payload bits the indices carry, read independently of the code under test.
std::vector<std::uint8_t> RecordFromIndices(const std::vector<std::uint8_t>& indices, int bits, std::size_t count) {
    const unsigned perByte = 8u / static_cast<unsigned>(bits), mask = (1u << bits) - 1u;
    std::vector<std::uint8_t> record(count);
    for (std::size_t k = 0; k < count; ++k)
        for (unsigned m = 0; m < perByte; ++m)
            record[k] |= static_cast<std::uint8_t>((indices.at(k * perByte + m) & mask) << (m * bits));
    return record;
}

bool SameColour(const PicRGBQuad& a, const PicRGBQuad& b) {
    return a.red == b.red && a.green == b.green && a.blue == b.blue;
}

// Names the case in ctest and failure output instead of dumping its bytes.
void PrintTo(const Method& m, std::ostream* os) { *os << m.name; }

class PaletteMethod : public testing::TestWithParam<Method> {
protected:
    void SetUp() override {
        carrier = dir / "carrier.bmp";
        hidingtest::WriteBmp(carrier, hidingtest::MakePicture(16, 16));
        fs::create_directory(dir / "out");
    }
    // A data file named "d" (a 2-byte stored name) making a record of `recordSize` bytes.
    std::string DataFile(std::size_t recordSize, std::uint32_t seed = 5) {
        const std::string path = dir / "d";
        WriteFile(path, hidingtest::Bytes(recordSize - 18, seed));
        return path;
    }

    TempDir dir;
    std::string carrier;
};

TEST_P(PaletteMethod, RoundTripAtTheCapacityEdge) {
    const Method& m = GetParam();
    const std::string data = DataFile(m.capacity16x16);
    const std::string output = dir / "encoded.bmp";

    ScriptedHost host;
    ASSERT_EQ(m.encode(host, carrier, data, output), 0);
    EXPECT_TRUE(host.refusals.empty());
    EXPECT_EQ(host.events, m.encodeEvents);

    ScriptedHost decoder(dir / "out");
    EXPECT_EQ(m.probe(decoder, output), 1);
    decoder.Clear();
    ASSERT_EQ(m.decode(decoder, output), 0);
    EXPECT_TRUE(decoder.refusals.empty());
    EXPECT_EQ(decoder.Steps(), 5);
    EXPECT_EQ(decoder.status, "Extracted " + (dir / "out/d"));
    EXPECT_EQ(ReadFile(dir / "out/d"), ReadFile(data));
}

TEST_P(PaletteMethod, OneByteOverCapacityIsRefusedWithTheRequiredPixels) {
    const Method& m = GetParam();
    const std::string output = dir / "encoded.bmp";
    ScriptedHost host;
    EXPECT_EQ(m.encode(host, carrier, DataFile(m.capacity16x16 + 1), output), 0);
    EXPECT_EQ(host.refusals, (std::vector<Refusal>{{.reason = mirel::RefusalReason::WillNotFit,
                                                   .needed = static_cast<std::uint64_t>(m.requiredForOneMore)}}));
    EXPECT_FALSE(fs::exists(output));
}

TEST_P(PaletteMethod, IndicesCarryTheRecordAndEveryCopyShowsTheSameColour) {
    const Method& m = GetParam();
    const std::size_t recordSize = 30;
    const std::string data = DataFile(recordSize, 9);
    const std::string output = dir / "encoded.bmp";
    ScriptedHost host;
    ASSERT_EQ(m.encode(host, carrier, data, output), 0);

    const Indexed image = ReadIndexed(output);
    ASSERT_EQ(image.indices.size(), 256u);
    const unsigned mask = (1u << m.payloadBits) - 1u;

    // The record, read back bit by bit: tag, lengths, name, data.
    const auto dataBytes = ReadFile(data);
    const auto expected = hidingtest::MakeRecord(m.tag, 2, static_cast<std::int32_t>(dataBytes.size()),
                                                 std::string("d\0", 2), dataBytes);
    EXPECT_EQ(RecordFromIndices(image.indices, m.payloadBits, recordSize), expected);

    // Past the record every index points at the first copy of its colour.
    const std::size_t used = recordSize * 8 / static_cast<std::size_t>(m.payloadBits);
    for (std::size_t i = used; i < image.indices.size(); ++i) EXPECT_EQ(image.indices[i] & mask, 0u) << i;

    // All 256 entries: each group of copies shows one colour.
    for (unsigned i = 0; i < 256; ++i) EXPECT_TRUE(SameColour(image.palette[i], image.palette[i & ~mask])) << i;
}

TEST_P(PaletteMethod, FewColoursKeepTheirColourAndLeaveTheRestOfThePaletteBlack) {
    const Method& m = GetParam();
    // Three colours over the four quadrants.
    const std::uint8_t colours[3][3] = {{200, 30, 10}, {12, 180, 90}, {250, 250, 250}};
    hidingtest::Picture picture{16, 16, std::vector<std::uint8_t>(16 * 16 * 3)};
    for (std::uint32_t y = 0; y < 16; ++y)
        for (std::uint32_t x = 0; x < 16; ++x)
            std::memcpy(&picture.rgb[(y * 16 + x) * 3], colours[(y / 8 * 2 + x / 8) % 3], 3);
    hidingtest::WriteBmp(carrier, picture);

    const std::string output = dir / "encoded.bmp";
    ScriptedHost host;
    ASSERT_EQ(m.encode(host, carrier, DataFile(30), output), 0);
    const Indexed image = ReadIndexed(output);
    ASSERT_EQ(image.indices.size(), 256u);

    // Every pixel shows exactly its carrier colour, whatever its payload bits.
    std::set<unsigned> groups;
    for (std::size_t i = 0; i < 256; ++i) {
        const PicRGBQuad& shown = image.palette[image.indices[i]];
        EXPECT_EQ(shown.red, picture.rgb[i * 3]) << i;
        EXPECT_EQ(shown.green, picture.rgb[i * 3 + 1]) << i;
        EXPECT_EQ(shown.blue, picture.rgb[i * 3 + 2]) << i;
        groups.insert(image.indices[i] >> m.payloadBits);
    }
    EXPECT_EQ(groups.size(), 3u);
    // Entries of colours the quantizer did not use are black.
    for (unsigned i = 3u << m.payloadBits; i < 256; ++i) EXPECT_TRUE(SameColour(image.palette[i], PicRGBQuad{})) << i;
}

TEST_P(PaletteMethod, OutputIsAnEightBitBmpWithAFullPalette) {
    const Method& m = GetParam();
    const std::string output = dir / "encoded.bmp";
    ScriptedHost host;
    ASSERT_EQ(m.encode(host, carrier, DataFile(24), output), 0);

    // Read by an independent decoder: a palette picture whose palette has all 256 entries.
    const auto result = testsupport::Run(
        testsupport::OracleProgram("python3") +
        " -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
        "print(im.mode, im.size[0], im.size[1], len(im.getpalette()) // 3)\" " +
        testsupport::ShellQuote(output));
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, "P 16 16 256\n");
    EXPECT_EQ(fs::file_size(output), 1078u + 256u);
}

TEST_P(PaletteMethod, AnotherMethodsRecordFailsTheTag) {
    const Method& m = GetParam();
    const std::string output = dir / "encoded.bmp";
    ScriptedHost host;
    ASSERT_EQ(OtherMethod(m).encode(host, carrier, DataFile(20), output), 0);

    ScriptedHost decoder(dir / "out");
    EXPECT_EQ(m.probe(decoder, output), 0);
    EXPECT_EQ(m.decode(decoder, output), 0);
    EXPECT_EQ(decoder.refusals, (std::vector<Refusal>{{.reason = mirel::RefusalReason::NotOfMethod, .method = m.method}}));
}

TEST_P(PaletteMethod, OutputWithoutAWriterIsRefusedAndNothingIsWritten) {
    const Method& m = GetParam();
    ScriptedHost host;
    const std::string output = dir / "encoded.jpg";
    EXPECT_EQ(m.encode(host, carrier, DataFile(20), output), kPicInvalidParameter);
    EXPECT_FALSE(fs::exists(output));
}

TEST_P(PaletteMethod, A24BitPictureIsNoPaletteCarrier) {
    const Method& m = GetParam();
    ScriptedHost decoder(dir / "out");
    EXPECT_EQ(m.probe(decoder, carrier), 0);
    // The reader's own reason comes back for the command to show.
    EXPECT_EQ(m.decode(decoder, carrier), kPicWrongBitDepth);
    EXPECT_TRUE(decoder.refusals.empty());
}

TEST_P(PaletteMethod, EveryOutputFormatWrittenIsDecodedAgain) {
    const Method& m = GetParam();
    for (const char* extension : {".pcx", ".gif", ".png", ".tif", ".GIF"}) {
        SCOPED_TRACE(extension);
        const std::string output = dir / (std::string("encoded") + extension);
        const std::string data = DataFile(m.capacity16x16, 11);
        ScriptedHost host;
        ASSERT_EQ(m.encode(host, carrier, data, output), 0);
        ASSERT_TRUE(host.refusals.empty());

        ScriptedHost decoder(dir / "out");
        EXPECT_EQ(m.probe(decoder, output), 1);
        EXPECT_EQ(OtherMethod(m).probe(decoder, output), 0);
        fs::remove(dir / "out/d");
        EXPECT_EQ(m.decode(decoder, output), 0);
        EXPECT_TRUE(decoder.refusals.empty());
        EXPECT_EQ(ReadFile(dir / "out/d"), ReadFile(data));
    }
}

TEST(IndexedFormats, RgbPngAndTiffGiveNoIndexBlock) {
    TempDir dir;
    const auto picture = hidingtest::MakePicture(8, 8);
    const std::string png = dir / "rgb.png", tif = dir / "rgb.tif";
    ASSERT_TRUE(PicWritePNG24(png.c_str(), picture.rgb.data(), 8, 8, 0.0));
    ASSERT_TRUE(PicWriteTIFF24(tif.c_str(), picture.rgb.data(), 8, 8));
    for (const std::string& path : {png, tif}) {
        std::uint32_t width = 0, height = 0;
        std::vector<PicRGBQuad> palette(256);
        EXPECT_EQ(mirel::ReadIndexedImage(path, &width, &height, palette.data()), nullptr) << path;
        ScriptedHost host;
        EXPECT_EQ(mirel::Probe68(host, path), 0) << path;
        EXPECT_EQ(mirel::Probe78(host, path), 0) << path;
    }
}

INSTANTIATE_TEST_SUITE_P(, PaletteMethod, testing::ValuesIn(kMethods),
                         [](const testing::TestParamInfo<Method>& p) { return std::string(p.param.name); });

// Hand-made 16 x 16 palette pictures whose indices carry a hostile record.
class HostileIndexRecord : public testing::Test {
protected:
    std::string Picture(int bits, const std::vector<std::uint8_t>& record) {
        std::vector<std::uint8_t> indices(256, 0);
        const unsigned perByte = 8u / static_cast<unsigned>(bits), mask = (1u << bits) - 1u;
        for (std::size_t k = 0; k < record.size(); ++k)
            for (unsigned m = 0; m < perByte && k * perByte + m < indices.size(); ++m)
                indices[k * perByte + m] = static_cast<std::uint8_t>((record[k] >> (m * bits)) & mask);
        std::vector<PicRGBQuad> palette(256, PicRGBQuad{});
        const std::string path = dir / "hostile.bmp";
        EXPECT_TRUE(PicWriteBMP8(path.c_str(), indices.data(), 16, 16, 8, 256, palette.data()));
        return path;
    }
    TempDir dir;
};

TEST_F(HostileIndexRecord, DataSizeIsCheckedAgainstTheWholePictureThenAgainstWhatRemains) {
    // 16 x 16 indices: 6/8 refuses a size above (256 + 3) / 4 = 64, 7/8 one above (256 + 7) / 8 = 32;
    // a size at that limit passes the check but cannot follow the header and name.
    struct Case {
        const char* tag;
        DecodeFn decode;
        int bits;
        std::int32_t dataLength;
        mirel::RefusalReason refused;
    };
    const Case cases[] = {
        {"Mir68", hidingtest::Decode68, 2, 65, mirel::RefusalReason::DataTooBig},
        {"Mir68", hidingtest::Decode68, 2, 64, mirel::RefusalReason::NotValid},
        {"Mir68", hidingtest::Decode68, 2, -1, mirel::RefusalReason::NotValid},
        {"Mir78", hidingtest::Decode78, 1, 33, mirel::RefusalReason::DataTooBig},
        {"Mir78", hidingtest::Decode78, 1, 32, mirel::RefusalReason::NotValid},
        {"Mir78", hidingtest::Decode78, 1, 0x7FFFFFFF, mirel::RefusalReason::DataTooBig},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tag) + " " + std::to_string(c.dataLength));
        const std::string path = Picture(c.bits, hidingtest::MakeRecord(c.tag, 2, c.dataLength, std::string("d\0", 2), {}));
        ScriptedHost host(dir / "");
        EXPECT_EQ(c.decode(host, path), 0);
        EXPECT_EQ(host.refusals, (std::vector<Refusal>{{.reason = c.refused}}));
        EXPECT_FALSE(fs::exists(dir / "d"));
    }
}

TEST_F(HostileIndexRecord, NameLongerThanItsBufferOrWithoutItsNulIsRefused) {
    const std::string longName(300, 'n');
    const std::vector<std::uint8_t> records[] = {
        hidingtest::MakeRecord("Mir68", 261, 0, longName, {}),
        hidingtest::MakeRecord("Mir68", 3, 0, "abc", {}),
        hidingtest::MakeRecord("Mir68", 0, 0, "", {}),
    };
    for (const auto& record : records) {
        // Two bits an index: 256 indices hold 64 bytes, so the long name also runs off the end.
        const std::string path = Picture(2, record);
        ScriptedHost host(dir / "");
        EXPECT_EQ(hidingtest::Decode68(host, path), 0);
        EXPECT_EQ(host.refusals, (std::vector<Refusal>{{.reason = mirel::RefusalReason::NotValid}}));
    }
}

// The rewriting itself, on a worked example small enough to check by hand.
TEST(PaletteLayout, IndexRewritingMatchesTheWorkedExample) {
    const std::uint8_t payload[] = {0xB4};

    std::vector<std::uint8_t> six = {5, 5, 6, 7, 9, 63};
    mirel::EmbedInIndices(six.data(), six.size(), payload, 1, mirel::kPalette68Layout);
    EXPECT_EQ(six, (std::vector<std::uint8_t>{20, 21, 27, 30, 36, 252}));

    std::vector<std::uint8_t> seven(8, 9);
    seven.push_back(127);
    mirel::EmbedInIndices(seven.data(), seven.size(), payload, 1, mirel::kPalette78Layout);
    EXPECT_EQ(seven, (std::vector<std::uint8_t>{18, 18, 19, 18, 19, 19, 18, 19, 254}));

    // A payload longer than the indices stops at their end.
    std::vector<std::uint8_t> short6 = {1, 1};
    mirel::EmbedInIndices(short6.data(), short6.size(), payload, 1, mirel::kPalette68Layout);
    EXPECT_EQ(short6, (std::vector<std::uint8_t>{4, 5}));
}

TEST(PaletteLayout, EveryQuantizedColourIsRepeatedOverItsCopies) {
    PicRGBQuad quantized[256] = {};
    for (int c = 0; c < 128; ++c) quantized[c] = {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(2 * c), 7, 99};
    for (const auto& layout : {mirel::kPalette68Layout, mirel::kPalette78Layout}) {
        PicRGBQuad out[256];
        std::memset(out, 0xEE, sizeof out);
        mirel::BuildRepeatedPalette(quantized, layout, out);
        for (int i = 0; i < 256; ++i) {
            const PicRGBQuad& q = quantized[i >> layout.payloadBits];
            EXPECT_EQ(out[i].blue, q.blue) << i;
            EXPECT_EQ(out[i].green, q.green) << i;
            EXPECT_EQ(out[i].red, q.red) << i;
        }
    }
}

}  // namespace
