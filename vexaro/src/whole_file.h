// Private to the library: what the readers over whole-buffer decoders (libwebp, libheif) share.
// They take the file into memory at once, so its size is checked before anything is allocated.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <string>

#include "internal.h"

namespace vexaro {

inline constexpr PicError kTooLarge = kPicTooLarge;

// A compressed file larger than the largest pixel block is broken or hostile.
inline constexpr std::uint64_t kMaxWholeFileBytes = kMaxImageBytes;

inline bool TooManyPixels(std::uint64_t width, std::uint64_t height) {
    return width > kMaxPixels || height > kMaxPixels || width * height > kMaxPixels;
}

// The library's own words about the last failure of a WebP or HEIF call, handed to the common
// error detail when the call ends.
inline std::string& CodecDetail() {
    thread_local std::string detail;
    return detail;
}

struct WholeFile {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t size = 0;
};

// Reads the first `limit` bytes of a file, or all of it when limit is 0; a file bigger than
// kMaxWholeFileBytes gives kTooLarge before anything is allocated, an empty one `emptyError`.
inline PicError ReadWholeFile(const char* path, std::size_t limit, PicError emptyError, WholeFile& out) {
    File file(path, "rb");
    if (!file) return kPicOpenFailed;
    const long size = file.Size();
    if (size < 0) return kPicReadFailed;
    if (size == 0) return emptyError;
    if (static_cast<std::uint64_t>(size) > kMaxWholeFileBytes) return kTooLarge;
    std::size_t wanted = static_cast<std::size_t>(size);
    if (limit != 0 && limit < wanted) wanted = limit;
    out.bytes = std::make_unique_for_overwrite<std::uint8_t[]>(wanted);
    if (!file.Read(out.bytes.get(), wanted)) return kPicReadFailed;
    out.size = wanted;
    return 0;
}

// The common frame of the public calls: nothing escapes, the last error and detail are set.
template <typename Body>
PicError CodecCall(Body body) noexcept {
    BeginRead();
    PicError e;
    try {
        CodecDetail().clear();
        e = body();
        if (!CodecDetail().empty()) AddDetail(CodecDetail().c_str(), true);
    } catch (const std::bad_alloc&) {
        e = kPicOutOfMemory;
    } catch (...) {
        e = kPicMiscInternal;
    }
    SetLastError(e);
    return e;
}

}  // namespace vexaro
