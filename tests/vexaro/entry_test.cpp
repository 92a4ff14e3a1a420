// The path and source forms of every reader and size query come from one template over each
// codec's description. Whatever a call leaves (picture, size, palette, transparency, code, detail,
// read report) must not depend on the form it was asked in, for good files and damaged ones; and
// each codec's own rules at the entry (what a null path is, whether sizes are cleared) hold.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "block_bytes.h"
#include "test_support.h"
#include "vexaro/vexaro.h"

using namespace testsupport;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Start values for the outputs, so a call that left an output alone can be told from one that
// wrote 0 to it. The entry rules below turn on that difference.
constexpr std::uint32_t kUnset = 0xA5A5A5A5u;
// The adapters of every format but GIF drop this pointer, so for them the value stays as it is in
// every form and compares equal.
constexpr std::int32_t kUnsetTransparency = 0x5A5A;

// Everything a call leaves behind.
struct Result {
    // A size query sets this from its bool, a reader from whether the handle is non-null.
    bool answered = false;  // a block, or true from a size query
    PicError error = 0;
    std::string detail;
    std::uint32_t rowsDecoded = 0;
    bool damaged = false;
    std::uint32_t width = kUnset, height = kUnset;
    std::int32_t transparency = kUnsetTransparency;
    Bytes pixels;
    Bytes palette;

    // The defaulted comparison takes in each member, so a field added here is compared at once;
    // the printer below has to be extended by hand.
    bool operator==(const Result&) const = default;
};

// GoogleTest prints a Result through this when a comparison fails. Pixels appear as a byte count
// and the palette not at all, so two results that print alike can still differ in those bytes.
std::ostream& operator<<(std::ostream& out, const Result& r) {
    return out << (r.answered ? "answered" : "refused") << ", error " << r.error << " [" << r.detail << "], rows "
               << r.rowsDecoded << (r.damaged ? " damaged" : "") << ", " << r.width << " x " << r.height
               << ", transparency " << r.transparency << ", " << r.pixels.size() << " bytes";
}

// Call this straight after the call under test: the error, detail and report describe the last
// library call, and a later one may replace them. The detail is copied into the Result's own
// string.
void TakeState(Result& r) {
    r.error = PicGetLastError();
    r.detail = PicGetLastErrorDetail();
    const PicReadReport report = PicGetLastReadReport();
    r.rowsDecoded = report.rowsDecoded;
    r.damaged = report.damaged;
}

// The calls of one format, path and source forms alike; `transparency` is GIF's extra out.
using ReadPath = PicHandle (*)(const char*, std::uint32_t*, std::uint32_t*, std::int32_t*);
using ReadSource = PicHandle (*)(PicSource*, std::uint32_t*, std::uint32_t*, std::int32_t*);
using ReadIndexedPath = PicHandle (*)(const char*, std::uint32_t*, std::uint32_t*, std::int32_t*, PicRGBQuad*);
using ReadIndexedSource = PicHandle (*)(PicSource*, std::uint32_t*, std::uint32_t*, std::int32_t*, PicRGBQuad*);

// One row gives a codec's calls one common signature, so the tests can loop over formats without
// knowing them. Plain function pointers are enough because the lambdas in the table capture
// nothing.
struct Format {
    const char* name;
    ReadPath read;
    ReadSource readFrom;
    ReadIndexedPath read8;  // null where the format has no palette reader
    ReadIndexedSource read8From;
    bool (*size)(const char*, std::uint32_t*, std::uint32_t*);
    bool (*sizeFrom)(PicSource*, std::uint32_t*, std::uint32_t*);
    // The entry rules each codec keeps.
    PicError readNullPath, readEmptyPath, sizeNullPath;
    // The first two say whether a failed call sets the sizes to 0 or leaves them as they were; the
    // third, whether a size query drops the read report of an earlier call.
    bool readClearsSize, sizeClearsSize, sizeForgetsReadReport;
};

// The rows are positional: name, the two readers, the two palette readers, the two size queries,
// three errors, three flags. The errors share one type and so do the flags, so two swapped values
// still compile and show only as failures in the entry test. GIF's RGB readers already have the
// common signature and stand without a lambda.
const Format kFormats[] = {
    {"BMP", [](const char* p, std::uint32_t* w, std::uint32_t* h, std::int32_t*) { return PicReadBMP(p, w, h); },
     [](PicSource* s, std::uint32_t* w, std::uint32_t* h, std::int32_t*) { return PicReadBMPFrom(s, w, h); },
     [](const char* p, std::uint32_t* w, std::uint32_t* h, std::int32_t*, PicRGBQuad* q) { return PicReadBMP8(p, w, h, q); },
     [](PicSource* s, std::uint32_t* w, std::uint32_t* h, std::int32_t*, PicRGBQuad* q) {
         return PicReadBMP8From(s, w, h, q);
     },
     PicGetBMPDims, PicGetBMPDimsFrom, kPicOpenFailed, kPicOpenFailed, kPicOpenFailed, false, false, false},
    {"PCX", [](const char* p, std::uint32_t* w, std::uint32_t* h, std::int32_t*) { return PicReadPCX(p, w, h); },
     [](PicSource* s, std::uint32_t* w, std::uint32_t* h, std::int32_t*) { return PicReadPCXFrom(s, w, h); },
     [](const char* p, std::uint32_t* w, std::uint32_t* h, std::int32_t*, PicRGBQuad* q) { return PicReadPCX8(p, w, h, q); },
     [](PicSource* s, std::uint32_t* w, std::uint32_t* h, std::int32_t*, PicRGBQuad* q) {
         return PicReadPCX8From(s, w, h, q);
     },
     PicGetPCXDims, PicGetPCXDimsFrom, kPicInvalidParameter, kPicOpenFailed, kPicInvalidParameter, false, false, false},
    {"GIF", PicReadGIF, PicReadGIFFrom,
     [](const char* p, std::uint32_t* w, std::uint32_t* h, std::int32_t* t, PicRGBQuad* q) {
         return PicReadGIF8(p, w, h, t, q);
     },
     [](PicSource* s, std::uint32_t* w, std::uint32_t* h, std::int32_t* t, PicRGBQuad* q) {
         return PicReadGIF8From(s, w, h, t, q);
     },
     PicGetGIFDims, PicGetGIFDimsFrom, kPicInvalidParameter, kPicInvalidParameter, kPicOpenFailed, false, false, false},
    {"JPEG", [](const char* p, std::uint32_t* w, std::uint32_t* h, std::int32_t*) { return PicReadJPG(p, w, h); },
     [](PicSource* s, std::uint32_t* w, std::uint32_t* h, std::int32_t*) { return PicReadJPGFrom(s, w, h); }, nullptr,
     nullptr, PicGetJPGDims, PicGetJPGDimsFrom, kPicOpenFailed, kPicOpenFailed, kPicOpenFailed, true, true, false},
    {"PNG", [](const char* p, std::uint32_t* w, std::uint32_t* h, std::int32_t*) { return PicReadPNG(p, w, h); },
     [](PicSource* s, std::uint32_t* w, std::uint32_t* h, std::int32_t*) { return PicReadPNGFrom(s, w, h); },
     [](const char* p, std::uint32_t* w, std::uint32_t* h, std::int32_t*, PicRGBQuad* q) { return PicReadPNG8(p, w, h, q); },
     [](PicSource* s, std::uint32_t* w, std::uint32_t* h, std::int32_t*, PicRGBQuad* q) {
         return PicReadPNG8From(s, w, h, q);
     },
     PicGetPNGDims, PicGetPNGDimsFrom, kPicOpenFailed, kPicOpenFailed, kPicOpenFailed, true, false, false},
    {"TIFF", [](const char* p, std::uint32_t* w, std::uint32_t* h, std::int32_t*) { return PicReadTIFF(p, w, h); },
     [](PicSource* s, std::uint32_t* w, std::uint32_t* h, std::int32_t*) { return PicReadTIFFFrom(s, w, h); },
     [](const char* p, std::uint32_t* w, std::uint32_t* h, std::int32_t*, PicRGBQuad* q) { return PicReadTIFF8(p, w, h, q); },
     [](PicSource* s, std::uint32_t* w, std::uint32_t* h, std::int32_t*, PicRGBQuad* q) {
         return PicReadTIFF8From(s, w, h, q);
     },
     PicGetTIFFDims, PicGetTIFFDimsFrom, kPicOpenFailed, kPicOpenFailed, kPicOpenFailed, true, true, false},
    {"WebP", [](const char* p, std::uint32_t* w, std::uint32_t* h, std::int32_t*) { return PicReadWEBP(p, w, h); },
     [](PicSource* s, std::uint32_t* w, std::uint32_t* h, std::int32_t*) { return PicReadWEBPFrom(s, w, h); }, nullptr,
     nullptr, PicGetWEBPDims, PicGetWEBPDimsFrom, kPicOpenFailed, kPicOpenFailed, kPicOpenFailed, true, false, true},
    {"HEIF", [](const char* p, std::uint32_t* w, std::uint32_t* h, std::int32_t*) { return PicReadHEIF(p, w, h); },
     [](PicSource* s, std::uint32_t* w, std::uint32_t* h, std::int32_t*) { return PicReadHEIFFrom(s, w, h); }, nullptr,
     nullptr, PicGetHEIFDims, PicGetHEIFDimsFrom, kPicOpenFailed, kPicOpenFailed, kPicOpenFailed, true, false, true},
};

// A damaged JPEG read first leaves a detail, a damaged read report and sizes, which a call must
// replace as its rules say and not keep by accident.
void LeaveStaleState() {
    // Static, because this runs before nearly every call under test and the file need be read only
    // once. It also keeps the bytes alive for as long as the source uses them.
    static const Bytes good = ReadFile(Corpus("jpeg/libjpeg-turbo/testorig.jpg"));
    static const Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
    PicSource* source = PicOpenMemory(cut.data(), cut.size());
    std::uint32_t w = 0, h = 0;
    // The picture itself is of no interest; only the state that the read leaves in the library
    // counts.
    PicBlockFree(PicReadJPGFrom(source, &w, &h));
    PicCloseSource(source);
    // Checked after the block is freed and the source closed, which shows that neither step wiped
    // the stale state. ASSERT macros need a function returning void, and a failure here leaves
    // only this function, not the calling test.
    ASSERT_TRUE(PicGetLastReadReport().damaged);
    ASSERT_STRNE(PicGetLastErrorDetail(), "");
}

// libtiff words some messages differently when it reads a source in memory (as a mapping) than a
// file: for a file it puts the name it was given first.
Result WithoutTiffFileName(Result r) {
    static const std::string name = "picture: ";
    // Removes each occurrence, wherever it stands: "picture: bad tag" becomes "bad tag". Both
    // sides of a comparison go through this, so a detail with the prefix equals one without it.
    for (std::size_t at; (at = r.detail.find(name)) != std::string::npos;) r.detail.erase(at, name.size());
    return r;
}

enum class Form { kPath, kMemory, kOpenedFile };
constexpr Form kForms[] = {Form::kPath, Form::kMemory, Form::kOpenedFile};
const char* FormName(Form form) {
    return form == Form::kPath ? "path" : form == Form::kMemory ? "memory" : "opened file";
}

// One call in one form; kind 0 is the RGB reader, 1 the palette reader, 2 the size query. The
// source form asks twice over one source, so a second call sees the first's buffered bytes.
Result Ask(const Format& f, int kind, Form form, const std::string& path, const Bytes& bytes) {
    // A null source means the path form from here on: it picks the call in each branch and limits
    // the loop to one round.
    PicSource* source = form == Form::kMemory     ? PicOpenMemory(bytes.data(), bytes.size())
                        : form == Form::kOpenedFile ? PicOpenFile(path.c_str())
                                                    : nullptr;
    Result r;
    for (int round = 0; round < (source ? 2 : 1); ++round) {
        r = Result{};
        // Has to come before each call, not once per Ask, since the call in the first round
        // replaces the state.
        LeaveStaleState();
        PicRGBQuad palette[256];
        // A known fill makes entries that a reader leaves unwritten equal in all forms;
        // uninitialised ones would differ at random.
        std::memset(palette, 0x3C, sizeof palette);
        const char* p = path.c_str();
        if (kind == 2) {
            r.answered = source ? f.sizeFrom(source, &r.width, &r.height) : f.size(p, &r.width, &r.height);
        } else {
            // The palette readers are null for JPEG, WebP and HEIF, so the caller must not ask for
            // kind 1 there.
            PicHandle block = kind == 0 ? (source ? f.readFrom(source, &r.width, &r.height, &r.transparency)
                                                  : f.read(p, &r.width, &r.height, &r.transparency))
                                        : (source ? f.read8From(source, &r.width, &r.height, &r.transparency, palette)
                                                  : f.read8(p, &r.width, &r.height, &r.transparency, palette));
            r.answered = block != nullptr;
            // Taken before the block is copied out, so that handling the block cannot change what
            // is recorded.
            TakeState(r);
            r.pixels = TakeBlock(block);
            if (kind == 1) r.palette.assign(reinterpret_cast<const std::uint8_t*>(palette),
                                            reinterpret_cast<const std::uint8_t*>(palette) + sizeof palette);
            // The state is already recorded; the call after this branch serves the size query.
            continue;
        }
        TakeState(r);
    }
    PicCloseSource(source);
    return r;
}

// A file of each format: from the corpus, or written here where the corpus has none.
std::string FileOf(const Format& f, const TempDir& dir) {
    const std::string name = f.name;
    if (name == "BMP") return Corpus("bmp/bmpsuite/g/pal8.bmp");
    if (name == "PCX") return Corpus("pcx/zigimg/test-bpp8.pcx");
    if (name == "GIF") return Corpus("gif/pillow/transparent.gif");
    if (name == "JPEG") return Corpus("jpeg/libjpeg-turbo/testorig.jpg");
    if (name == "PNG") return Corpus("png/pngsuite/basn3p08.png");
    if (name == "TIFF") return Corpus("tiff/libtiff/palette-1c-8b.tiff");
    // Source picture for the two formats that are encoded on the spot.
    const std::string png = Corpus("png/pngsuite/basn2c08.png");
    if (name == "WebP") {
        std::uint32_t w = 0, h = 0;
        const Bytes rgb = TakeBlock(PicReadPNG(png.c_str(), &w, &h));
        const std::string path = dir / "p.webp";
        EXPECT_TRUE(PicWriteWEBP24(path.c_str(), rgb.data(), w, h));
        return path;
    }
    const std::string path = dir / "p.heic";
    // EXPECT rather than ASSERT, because the function returns a value. If encoding fails, the test
    // stops when it reads the file or checks its size.
    EXPECT_EQ(Run("heif-enc -q 90 " + ShellQuote(png) + " -o " + ShellQuote(path) + " >/dev/null 2>&1").exitCode, 0);
    return path;
}

TEST(Entries, PathAndSourceFormsAgreeOnWholeAndDamagedFiles) {
    MIREL_REQUIRE_TOOL("heif-enc", "libheif-examples");
    TempDir dir;
    for (const Format& f : kFormats) {
        SCOPED_TRACE(f.name);
        const Bytes whole = ReadFile(FileOf(f, dir));
        // Keeps the flipped range inside the file: with 65 bytes it covers offsets 32 to 47.
        ASSERT_GT(whole.size(), 64u);
        Bytes flipped = whole;  // damaged in the middle of its data
        // XOR with a nonzero value changes every byte it touches, whatever it held.
        for (std::size_t i = whole.size() / 2; i < whole.size() / 2 + 16; ++i) flipped[i] ^= 0x5A;
        const struct {
            const char* name;
            Bytes bytes;
        } files[] = {
            {"whole", whole},
            {"cut in half", Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2))},
            {"bytes flipped", flipped},
            {"empty", {}},
        };
        for (const auto& file : files) {
            SCOPED_TRACE(file.name);
            const std::string path = dir / (std::string("in-") + f.name);
            WriteFile(path, file.bytes);
            for (int kind = 0; kind < 3; ++kind) {
                if (kind == 1 && !f.read8) continue;
                SCOPED_TRACE(kind == 0 ? "reader" : kind == 1 ? "palette reader" : "size query");
                // The path form is the reference for the other two. For damaged files no
                // particular outcome is demanded, only that the forms agree.
                const Result byPath = Ask(f, kind, Form::kPath, path, file.bytes);
                if (std::string(file.name) == "whole") {
                    EXPECT_TRUE(byPath.answered) << byPath;
                    EXPECT_EQ(byPath.error, kPicOk);
                    if (kind != 2) {
                        // A size query decodes no picture, so the row count is checked for the
                        // readers only.
                        EXPECT_EQ(byPath.rowsDecoded, byPath.height);
                    }
                }
                if (std::string(file.name) == "empty") {
                    EXPECT_FALSE(byPath.answered);
                }
                for (Form form : {Form::kMemory, Form::kOpenedFile}) {
                    SCOPED_TRACE(FormName(form));
                    EXPECT_EQ(WithoutTiffFileName(Ask(f, kind, form, path, file.bytes)), WithoutTiffFileName(byPath));
                }
            }
        }
    }
}

// What each codec's entry does with arguments it cannot use, and what it leaves of the calls before.
TEST(Entries, EachCodecKeepsItsRulesAtTheEntry) {
    TempDir dir;
    // Never created, and the directory is new, so opening it must fail.
    const std::string missing = dir / "missing";
    PicRGBQuad palette[256] = {};
    for (const Format& f : kFormats) {
        SCOPED_TRACE(f.name);
        // Only the null path and the reader's empty path differ by codec. PCX, for example, calls
        // a null path a wrong argument but an empty one a failed open, while GIF's reader calls
        // both wrong arguments.
        const struct {
            const char* name;
            const char* path;
            PicError read, size;
        } paths[] = {
            {"null path", nullptr, f.readNullPath, f.sizeNullPath},
            {"empty path", "", f.readEmptyPath, kPicOpenFailed},
            {"missing file", missing.c_str(), kPicOpenFailed, kPicOpenFailed},
        };
        for (const auto& p : paths) {
            SCOPED_TRACE(p.name);
            std::uint32_t w = kUnset, h = kUnset;
            LeaveStaleState();
            EXPECT_EQ(f.read(p.path, &w, &h, nullptr), nullptr);
            EXPECT_EQ(PicGetLastError(), p.read);
            // The stale JPEG left a detail, so an empty one shows that the failed call cleared it.
            EXPECT_STREQ(PicGetLastErrorDetail(), "");
            EXPECT_EQ(PicGetLastReadReport().damaged, false);  // a reader forgets the last report
            EXPECT_EQ(w, f.readClearsSize ? 0 : kUnset);
            EXPECT_EQ(h, f.readClearsSize ? 0 : kUnset);
            if (f.read8) {
                w = h = kUnset;
                EXPECT_EQ(f.read8(p.path, &w, &h, nullptr, palette), nullptr);
                EXPECT_EQ(PicGetLastError(), p.read);
                EXPECT_EQ(w, f.readClearsSize ? 0 : kUnset);
                // The palette is the first thing checked, whatever the path.
                EXPECT_EQ(f.read8(p.path, &w, &h, nullptr, nullptr), nullptr);
                // With the missing file this tells the order of the checks: had the path been
                // tried first, the error would be kPicOpenFailed.
                EXPECT_EQ(PicGetLastError(), kPicInvalidParameter);
            }
            w = h = kUnset;
            // Needed again: the readers above have cleared the damaged report, and without a new
            // one the report check below could not tell keeping from forgetting.
            LeaveStaleState();
            EXPECT_FALSE(f.size(p.path, &w, &h));
            EXPECT_EQ(PicGetLastError(), p.size);
            EXPECT_STREQ(PicGetLastErrorDetail(), "");
            // BMP's query, for one, must leave the JPEG's report standing, so true is expected;
            // WebP's and HEIF's must drop it.
            EXPECT_EQ(PicGetLastReadReport().damaged, !f.sizeForgetsReadReport);
            EXPECT_EQ(w, f.sizeClearsSize ? 0 : kUnset);
        }
        // A null source is a wrong argument for every call.
        std::uint32_t w = 0, h = 0;
        EXPECT_EQ(f.readFrom(nullptr, &w, &h, nullptr), nullptr);
        EXPECT_EQ(PicGetLastError(), kPicInvalidParameter);
        EXPECT_FALSE(f.sizeFrom(nullptr, &w, &h));
        EXPECT_EQ(PicGetLastError(), kPicInvalidParameter);
        if (f.read8) {
            EXPECT_EQ(f.read8From(nullptr, &w, &h, nullptr, palette), nullptr);
            // The palette passed is valid, so the null source alone accounts for this error.
            EXPECT_EQ(PicGetLastError(), kPicInvalidParameter);
        }
    }
}

}  // namespace
