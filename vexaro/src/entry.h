// Private to the library: the one frame of every public call, and the public entry points made
// from a codec's description.
//
// A codec describes itself once, as a struct with its entry rules and its own functions over a
// source (ReadRgb, ReadIndexed, ReadSize) or a path (its writers), each answering a PicError.
// Entry<Codec> makes the path and the source form of every reader and size query from them, and
// runs every call in the same frame, so the public functions are one line each:
//
//     PicHandle PicReadBMP(const char* path, ...) noexcept { return Entry<Bmp>::ReadRgb(path, ...); }
//     PicHandle PicReadBMPFrom(PicSource* source, ...) noexcept { return Entry<Bmp>::ReadRgb(source, ...); }
#pragma once

#include <cstdint>

#include "internal.h"
#include "source.h"

namespace vexaro {

// What a path form refuses as a wrong argument (error 5) before opening it. A path it lets
// through is opened like any other, so a null one is a file that cannot be opened (error 2).
enum class PathRule { kOpen, kNotNull, kNotEmpty };

// What a codec's entry points do before its own code runs. The codecs came with different habits
// here, which callers see (the error of a null path, sizes left as they were after a failure), so
// each codec's description states its own and the entry points keep them.
struct EntryRules {
    PathRule readPath = PathRule::kOpen;  // the readers' path forms
    PathRule sizePath = PathRule::kOpen;  // the size query's path form
    bool readZeroesSize = false;          // readers set both sizes to 0 before anything else
    bool sizeZeroesSize = false;          // so does the size query
    bool everyCallReads = false;          // size queries and writers, too, forget the last read report
};

enum class CallKind { kCall, kRead };

// The frame of a public call: forgets the last call's detail (a read also its read report), runs
// the body with nothing escaping (a failed standard allocation is error 1), puts a codec's own
// words (CodecDetail) ahead of the detail, and leaves the body's code as the last error.
template <typename Body>
PicError RunCall(CallKind kind, Body&& body) noexcept {
    if (kind == CallKind::kRead) BeginRead();
    else BeginCall();
    const PicError error = Guarded([&] {
        CodecDetail().clear();
        const PicError code = body();
        if (!CodecDetail().empty()) AddDetail(CodecDetail().c_str(), true);
        return code;
    });
    SetLastError(error);
    return error;
}

inline bool PathRefused(PathRule rule, const char* path) {
    if (rule == PathRule::kOpen) return false;
    return !path || (rule == PathRule::kNotEmpty && !*path);
}

inline void ClearSize(std::uint32_t* width, std::uint32_t* height) {
    if (width) *width = 0;
    if (height) *height = 0;
}

// The entry points of one codec. Codec provides `static constexpr EntryRules kRules` and, for
// each kind of entry it has:
//   PicError ReadRgb(Source*, std::uint32_t* width, std::uint32_t* height, Extra..., PicHandle* out)
//   PicError ReadIndexed(Source*, std::uint32_t* width, std::uint32_t* height, PicRGBQuad* palette,
//                        Extra..., PicHandle* out)   (called only with a palette)
//   PicError ReadSize(Source*, std::uint32_t* width, std::uint32_t* height)
// A reader that gives a picture and says nothing of its rows has given them all: the frame
// reports the whole height.
template <typename Codec>
struct Entry {
    static constexpr const EntryRules& kRules = Codec::kRules;

    template <typename... Extra>
    static PicHandle ReadRgb(PicSource* source, std::uint32_t* width, std::uint32_t* height, Extra... extra) noexcept {
        if (kRules.readZeroesSize) ClearSize(width, height);
        return Read(height, [&](PicHandle* out) { return Codec::ReadRgb(source, width, height, extra..., out); });
    }
    template <typename... Extra>
    static PicHandle ReadRgb(const char* path, std::uint32_t* width, std::uint32_t* height, Extra... extra) noexcept {
        if (PathRefused(kRules.readPath, path)) return Refuse();
        PicSource source(path);
        return ReadRgb(&source, width, height, extra...);
    }

    template <typename... Extra>
    static PicHandle ReadIndexed(PicSource* source, std::uint32_t* width, std::uint32_t* height, PicRGBQuad* palette,
                                 Extra... extra) noexcept {
        if (kRules.readZeroesSize) ClearSize(width, height);
        if (!palette) return Refuse();
        return Read(height, [&](PicHandle* out) {
            return Codec::ReadIndexed(source, width, height, palette, extra..., out);
        });
    }
    template <typename... Extra>
    static PicHandle ReadIndexed(const char* path, std::uint32_t* width, std::uint32_t* height, PicRGBQuad* palette,
                                 Extra... extra) noexcept {
        if (PathRefused(kRules.readPath, path)) return Refuse();
        PicSource source(path);
        return ReadIndexed(&source, width, height, palette, extra...);
    }

    static bool ReadSize(PicSource* source, std::uint32_t* width, std::uint32_t* height) noexcept {
        if (kRules.sizeZeroesSize) ClearSize(width, height);
        return RunCall(QueryKind(), [&] { return Codec::ReadSize(source, width, height); }) == kPicOk;
    }
    static bool ReadSize(const char* path, std::uint32_t* width, std::uint32_t* height) noexcept {
        if (PathRefused(kRules.sizePath, path)) {
            return RunCall(QueryKind(), [] { return PicError{kPicInvalidParameter}; }) == kPicOk;
        }
        PicSource source(path);
        return ReadSize(&source, width, height);
    }

    // A writer: `write(args...)` checks its arguments and writes the file.
    template <typename Writer, typename... Args>
    static bool Write(Writer write, Args... args) noexcept {
        return RunCall(QueryKind(), [&] { return write(args...); }) == kPicOk;
    }

private:
    static constexpr CallKind QueryKind() { return kRules.everyCallReads ? CallKind::kRead : CallKind::kCall; }

    template <typename Body>
    static PicHandle Read(const std::uint32_t* height, Body body) noexcept {
        PicHandle block = nullptr;
        if (RunCall(CallKind::kRead, [&] { return body(&block); }) == kPicOk && block && height) {
            const PicReadReport report = ThreadState().readReport;
            if (report.rowsDecoded == 0 && !report.damaged) SetReadReport(*height, false);
        }
        return block;
    }

    static PicHandle Refuse() noexcept {
        RunCall(CallKind::kRead, [] { return PicError{kPicInvalidParameter}; });
        return nullptr;
    }
};

}  // namespace vexaro
