// The BMP suite (good, questionable and bad folders) in one table: every well-formed file Pillow
// reads, we read to the same pixels; every other file is named below with what we do, and the
// malformed ones (tests/corpus/malformed.txt) with our own reading, pinned.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "test_support.h"
#include "vexaro/vexaro.h"

namespace {

namespace fs = testsupport::fs;
using Bytes = std::vector<std::uint8_t>;

struct Decoded {
    PicError error = -1;
    std::uint32_t width = 0, height = 0;
    Bytes pixels;
    PicRGBQuad palette[256] = {};
};

Decoded Read(const std::string& path, bool indexed) {
    Decoded d;
    PicHandle block = indexed ? PicReadBMP8(path.c_str(), &d.width, &d.height, d.palette)
                              : PicReadBMP(path.c_str(), &d.width, &d.height);
    d.error = PicGetLastError();
    if (block) {
        const auto* bytes = static_cast<const std::uint8_t*>(PicBlockLock(block));
        d.pixels.assign(bytes, bytes + PicBlockSize(block));
        PicBlockFree(block);
    }
    return d;
}

int LargestDifference(const Bytes& a, const Bytes& b) {
    if (a.size() != b.size()) return 256;
    int most = 0;
    for (std::size_t i = 0; i < a.size(); ++i) most = std::max(most, std::abs(a[i] - b[i]));
    return most;
}

// Where Pillow is not the reference.
struct OtherReference {
    const char* reference;  // "magick", or a suite file with the same picture read by Pillow
    int tolerance;          // largest difference per component
};

// Pillow 9.4 reads a delta's two bytes twice and drops the last pixel of an odd 4-bit absolute
// run; ImageMagick reads pal4rle.bmp right, as pal4.bmp.
// Files Pillow refuses that we read: the suite draws them from the same picture as a file
// Pillow reads. Through a field of n < 8 bits a component can be off by one step,
// 255 / (2^n - 1), rounded up; through 8 bits or more, by at most 1.
const std::map<std::string, OtherReference> kOtherReferences = {
    {"g/pal4rle.bmp", {"magick", 0}},
    {"g/rgb32bf.bmp", {"g/rgb24.bmp", 0}},
    {"q/rgb32h52.bmp", {"g/rgb24.bmp", 0}},
    {"q/rgb32-111110.bmp", {"g/rgb24.bmp", 1}},
    {"q/rgb32-7187.bmp", {"g/rgb24.bmp", 3}},    // 7 bits
    {"q/rgb16-3103.bmp", {"g/rgb24.bmp", 37}},   // 3 bits
    {"q/rgba32h56.bmp", {"q/rgba32-1.bmp", 0}},
    {"q/rgba32-2.bmp", {"q/rgba32-1.bmp", 0}},
    {"q/rgba32abf.bmp", {"q/rgba32-1.bmp", 0}},
    {"q/rgba32-1010102.bmp", {"q/rgba32-1.bmp", 1}},
    {"q/rgba32-81284.bmp", {"q/rgba32-1.bmp", 1}},
    {"q/rgba32-61754.bmp", {"q/rgba32-1.bmp", 9}},   // 5 bits
    {"q/rgba16-4444.bmp", {"q/rgba32-1.bmp", 17}},   // 4 bits
    {"q/pal8os2v2-16.bmp", {"g/pal8.bmp", 0}},
};

// Files Pillow refuses that we read with nothing to compare against: 2-bit palettes (no other
// reader here takes them) and 1-bit colour fields, where one step is the whole range. The
// hand-made fixtures pin both.
const char* const kReadWithoutReference[] = {"q/pal2.bmp", "q/pal2color.bmp", "q/rgb16-231.bmp", "q/rgba16-1924.bmp"};

// Well-formed files we refuse: codings we do not read.
const std::map<std::string, PicError> kRefused = {
    {"q/pal1huffmsb.bmp", 7},     // OS/2 Huffman coding
    {"q/rgb24jpeg.bmp", 7},       // embedded JPEG
    {"q/rgb24png.bmp", 7},        // embedded PNG
    {"q/rgb24rle24.bmp", 7},      // OS/2 24-bit runs
    {"q/rgba64.bmp", 6},          // 64 bits per pixel
};

// Our reading of each file of the suite in the malformed list: no oracle is asked about them,
// since how a reader takes a damaged file is its own choice and changes with its versions.
struct Pin {
    PicError error;
    std::uint64_t digest;  // of the picture, when it is read
    const char* sameAs;    // a good file whose picture it is, or nullptr
};
constexpr std::uint64_t kPal1 = 0xa694764d4961c382u, kPal8 = 0xc0588ad214e0f76fu;
const std::map<std::string, Pin> kMalformed = {
    // Fields no reader needs are absurd and the pixels intact: the picture of g/pal1.bmp, as
    // Pillow and ImageMagick read them too (ImageMagick refuses the file size and the planes).
    {"b/badbitssize.bmp", {0, kPal1, "g/pal1.bmp"}},
    {"b/baddens1.bmp", {0, kPal1, "g/pal1.bmp"}},
    {"b/baddens2.bmp", {0, kPal1, "g/pal1.bmp"}},
    {"b/badfilesize.bmp", {0, kPal1, "g/pal1.bmp"}},
    {"b/badplanes.bmp", {0, kPal1, "g/pal1.bmp"}},
    // Fields that leave the pixels unknown, or more of them than a picture may have.
    {"b/badbitcount.bmp", {6, 0, nullptr}},
    {"b/badheadersize.bmp", {6, 0, nullptr}},
    {"b/badpalettesize.bmp", {6, 0, nullptr}},
    {"b/badwidth.bmp", {6, 0, nullptr}},
    {"b/rgb16-880.bmp", {6, 0, nullptr}},
    {"b/reallybig.bmp", {61, 0, nullptr}},  // past the pixel ceiling, refused before any reading
    {"q/pal8oversizepal.bmp", {6, 0, nullptr}},
    // Pixels that cannot be placed: runs past the row or the picture, indices past the table,
    // run-length rows top-down, rows cut short.
    {"b/badrle.bmp", {6, 0, nullptr}},
    {"b/badrle4.bmp", {6, 0, nullptr}},
    {"b/badrle4bis.bmp", {6, 0, nullptr}},
    {"b/badrle4ter.bmp", {6, 0, nullptr}},
    {"b/badrlebis.bmp", {6, 0, nullptr}},
    {"b/badrleter.bmp", {6, 0, nullptr}},
    {"b/pal8badindex.bmp", {6, 0, nullptr}},
    {"b/rletopdown.bmp", {6, 0, nullptr}},
    {"b/shortfile.bmp", {3, 0, nullptr}},
    // Runs that end rows and the picture early (cut) or skip pixels with deltas (trns): every
    // drawn pixel is the one of g/pal4rle.bmp or g/pal8rle.bmp, every skipped one palette entry
    // 0, one of the fillings the suite names. ImageMagick read all four so until a security
    // update made it refuse the cut ones; Pillow reads these runs otherwise.
    {"q/pal4rlecut.bmp", {0, 0x8cfb58d8c618f792u, nullptr}},
    {"q/pal8rlecut.bmp", {0, 0x6863825c93f5430fu, nullptr}},
    {"q/pal4rletrns.bmp", {0, 0xbd69f9eca6d1205eu, nullptr}},
    {"q/pal8rletrns.bmp", {0, 0x182809fa7618486bu, nullptr}},
    // OS/2 files whose file-size field holds the header size, one with a hotspot in the reserved
    // fields, one whose palette is short of the 256 entries its core header implies: nothing
    // here touches the pixels, which are g/pal8.bmp's, as Pillow reads them (ImageMagick's
    // update refuses the size fields).
    {"q/pal8os2-hs.bmp", {0, kPal8, "g/pal8.bmp"}},
    {"q/pal8os2-sz.bmp", {0, kPal8, "g/pal8.bmp"}},
    {"q/pal8os2v2-sz.bmp", {0, kPal8, "g/pal8.bmp"}},
    {"q/pal8os2v2-40sz.bmp", {0, kPal8, "g/pal8.bmp"}},
    {"q/pal8os2sp.bmp", {0, kPal8, "g/pal8.bmp"}},
};

// Bits per pixel as the file's header states them (the core header puts them elsewhere).
bool IsPaletteFile(const std::string& path) {
    const Bytes b = testsupport::ReadFile(path);
    if (b.size() < 30) return false;
    const bool core = b[14] == 12 && b[15] == 0 && b[16] == 0 && b[17] == 0;
    const unsigned bits = core ? b[24] | b[25] << 8 : b[28] | b[29] << 8;
    return bits <= 8;
}
bool IsSixteenBit(const std::string& name) {
    return name.find("/rgb16") != std::string::npos || name.find("/rgba16") != std::string::npos;
}

TEST(BmpSuite, EveryFileReadsLikePillowOrAsListed) {
    const std::string root = testsupport::Corpus("bmp/bmpsuite/");
    std::vector<std::string> names;
    for (const char* folder : {"g", "q", "b"})
        for (const auto& entry : fs::directory_iterator(root + folder))
            names.push_back(std::string(folder) + "/" + entry.path().filename().string());
    std::sort(names.begin(), names.end());
    auto present = [&](const std::string& name) { return std::find(names.begin(), names.end(), name) != names.end(); };
    auto malformed = [](const std::string& name) { return testsupport::IsMalformed("bmp/bmpsuite/" + name); };
    for (const auto& [name, code] : kRefused) EXPECT_TRUE(present(name) && !malformed(name)) << name;
    for (const auto& [name, other] : kOtherReferences) EXPECT_TRUE(present(name) && !malformed(name)) << name;
    for (const char* name : kReadWithoutReference) EXPECT_TRUE(present(name) && !malformed(name)) << name;
    for (const auto& [name, pin] : kMalformed) EXPECT_TRUE(malformed(name)) << name << " is pinned but not in the list";

    // One Pillow process for the files and the reference pictures.
    std::vector<std::string> paths;
    for (const auto& name : names) paths.push_back(root + name);
    const auto pillow = testsupport::DecodeManyWithPillow(paths);
    auto pillowOf = [&](const std::string& name) {
        return pillow[static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin())];
    };

    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        SCOPED_TRACE(name);
        const Decoded ours = Read(paths[i], false);
        const Decoded indexed = Read(paths[i], true);
        std::uint32_t dimsWidth = 0, dimsHeight = 0;
        const bool dims = PicGetBMPDims(paths[i].c_str(), &dimsWidth, &dimsHeight);
        const PicError dimsError = PicGetLastError();

        const auto pin = kMalformed.find(name);
        if (malformed(name) && pin == kMalformed.end()) {
            ADD_FAILURE() << "a malformed file needs a pinned reading";
            continue;
        }
        const auto refused = kRefused.find(name);
        const PicError expectedError = pin != kMalformed.end() ? pin->second.error
                                       : refused != kRefused.end() ? refused->second
                                                                   : 0;
        if (expectedError != 0) {
            EXPECT_EQ(ours.error, expectedError);
            EXPECT_TRUE(ours.pixels.empty());
            EXPECT_NE(indexed.error, 0);
            EXPECT_TRUE(indexed.pixels.empty());
            if (!dims) {
                EXPECT_EQ(dimsError, ours.error) << "the size query refuses for the reader's reason";
            }
            continue;
        }

        ASSERT_EQ(ours.error, 0);
        ASSERT_EQ(ours.pixels.size(), std::size_t{ours.width} * ours.height * 3);
        EXPECT_TRUE(dims);
        EXPECT_EQ(dimsWidth, ours.width);
        EXPECT_EQ(dimsHeight, ours.height);

        if (pin != kMalformed.end()) {
            const std::uint64_t digest = testsupport::PictureDigest(ours.width, ours.height, ours.pixels);
            EXPECT_EQ(digest, pin->second.digest) << std::hex << digest;
            if (pin->second.sameAs) {
                const Decoded good = Read(root + pin->second.sameAs, false);
                EXPECT_EQ(testsupport::PictureDigest(good.width, good.height, good.pixels), pin->second.digest)
                    << pin->second.sameAs;
            }
        } else if (const auto other = kOtherReferences.find(name); other != kOtherReferences.end()) {
            const std::string reference = other->second.reference;
            const auto picture = reference == "magick" ? testsupport::DecodeWithImageMagick(paths[i]) : pillowOf(reference);
            ASSERT_TRUE(picture.ok) << reference;
            EXPECT_EQ(ours.width, picture.width);
            EXPECT_EQ(ours.height, picture.height);
            EXPECT_LE(LargestDifference(ours.pixels, picture.rgb), other->second.tolerance) << reference;
        } else if (std::find(std::begin(kReadWithoutReference), std::end(kReadWithoutReference), name) ==
                   std::end(kReadWithoutReference)) {
            ASSERT_TRUE(pillow[i].ok) << "Pillow refuses a file this table does not list";
            EXPECT_EQ(ours.width, pillow[i].width);
            EXPECT_EQ(ours.height, pillow[i].height);
            // Pillow widens 5- and 6-bit fields by truncating x * 255 / (2^n - 1); we round.
            EXPECT_LE(LargestDifference(ours.pixels, pillow[i].rgb), IsSixteenBit(name) ? 1 : 0);
        }

        // The palette reader: its indices through its palette are the same picture.
        if (IsPaletteFile(paths[i])) {
            ASSERT_EQ(indexed.error, 0);
            EXPECT_EQ(indexed.width, ours.width);
            EXPECT_EQ(indexed.height, ours.height);
            Bytes viaPalette;
            for (std::uint8_t k : indexed.pixels)
                viaPalette.insert(viaPalette.end(), {indexed.palette[k].red, indexed.palette[k].green, indexed.palette[k].blue});
            EXPECT_TRUE(viaPalette == ours.pixels);
        } else {
            EXPECT_EQ(indexed.error, 28);
            EXPECT_TRUE(indexed.pixels.empty());
        }
    }
}

}  // namespace
