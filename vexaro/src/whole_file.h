// Private to the library: what the readers over whole-buffer decoders (libwebp, libheif) share.
// They take the file into memory at once, so its size is checked before anything is allocated.
#pragma once

#include <cstdint>
#include <new>
#include <string>

#include "internal.h"
#include "source.h"

namespace vexaro {

inline constexpr PicError kTooLarge = kPicTooLarge;

// A compressed file larger than the largest pixel block is broken or hostile.
inline constexpr std::uint64_t kMaxWholeFileBytes = kMaxImageBytes;

inline bool TooManyPixels(std::uint64_t width, std::uint64_t height) {
    return width > kMaxPixels || height > kMaxPixels || width * height > kMaxPixels;
}

// The bytes of a source as one buffer; they live as long as the source.
struct WholeFile {
    const std::uint8_t* bytes = nullptr;
    std::size_t size = 0;
};

// The first `limit` bytes of a source, or all of it when limit is 0; a file bigger than
// kMaxWholeFileBytes gives kTooLarge before anything is allocated, an empty one `emptyError`.
inline PicError ReadWholeFile(Source* source, std::size_t limit, PicError emptyError, WholeFile& out) {
    if (!source) return kPicInvalidParameter;
    if (!source->Opened()) return kPicOpenFailed;
    if (limit == 0) return source->Whole(kMaxWholeFileBytes, emptyError, &out.bytes, &out.size);
    out.size = source->Head(limit, &out.bytes);
    return out.size == 0 ? emptyError : kPicOk;
}

}  // namespace vexaro
