// Private to the library: the one way every reader takes its input. A source is a span of memory
// the caller owns, or a file opened once and read through a buffer; either way the per-byte path
// is an inline compare and load, and running out of bytes is reported, never read past.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "vexaro/vexaro.h"

struct PicSource {
public:
    // A borrowed span; the bytes must outlive the source.
    PicSource(const std::uint8_t* data, std::size_t size) noexcept;
    // Opens a file for reading; Opened() tells whether that worked, errno says why not.
    explicit PicSource(const char* path) noexcept;
    ~PicSource();
    PicSource(const PicSource&) = delete;
    PicSource& operator=(const PicSource&) = delete;

    bool Opened() const { return memory_ || fd_ >= 0; }
    bool InMemory() const { return memory_ != nullptr; }

    int Get() {
        if (pos_ < len_) return buf_[pos_++];
        return Refill() ? buf_[pos_++] : -1;
    }

    // Exactly n bytes or false; a long read of a file goes straight into dst.
    bool Read(void* dst, std::size_t n) { return ReadSome(dst, n) == n; }
    std::size_t ReadSome(void* dst, std::size_t n) {
        if (n <= len_ - pos_) {
            std::memcpy(dst, buf_ + pos_, n);
            pos_ += n;
            return n;
        }
        return ReadSlow(static_cast<std::uint8_t*>(dst), n);
    }

    // The bytes buffered at the position, at least one unless the input has ended; they stay
    // valid until the next call, and Advance(k) consumes k of them.
    std::size_t Peek(const std::uint8_t** bytes) {
        if (pos_ == len_ && !Refill()) return 0;
        *bytes = buf_ + pos_;
        return len_ - pos_;
    }
    void Advance(std::size_t n) { pos_ += n < len_ - pos_ ? n : len_ - pos_; }

    bool Skip(std::uint64_t n) {
        if (n <= len_ - pos_) {
            pos_ += static_cast<std::size_t>(n);
            return true;
        }
        return Seek(Tell() + n);
    }
    // To an absolute offset; false past the end of a memory span or where a file cannot seek.
    bool Seek(std::uint64_t offset);
    std::uint64_t Tell() const { return base_ + pos_; }
    // Bytes in all, or -1 when the input does not know (a pipe).
    std::int64_t Size() const { return size_; }

    // The first `wanted` bytes (fewer when the input is shorter), kept so that a reader starting
    // afterwards does not read them again; the position moves to the start.
    std::size_t Head(std::size_t wanted, const std::uint8_t** bytes);

    // The whole input from its start, for the decoders that take one buffer (libwebp, libheif).
    // A memory span is given as it is; a file is read once into memory, refused with error 61
    // when larger than `limit` and with `emptyError` when empty. The bytes live as long as the
    // source, and every later read of the source takes them from memory.
    PicError Whole(std::uint64_t limit, PicError emptyError, const std::uint8_t** bytes, std::size_t* size);

private:
    bool Refill();
    std::size_t ReadSlow(std::uint8_t* dst, std::size_t n);
    std::size_t ReadFile(std::uint8_t* dst, std::size_t n);  // at filePos_, looping over short reads

    static constexpr std::size_t kBufferBytes = 64 * 1024;

    const std::uint8_t* memory_ = nullptr;  // the span (a file's once read whole), or null
    int fd_ = -1;
    std::int64_t size_ = -1;
    std::unique_ptr<std::uint8_t[]> own_;  // a file's buffer, capacity_ bytes
    std::size_t capacity_ = 0;
    std::unique_ptr<std::uint8_t[]> whole_;  // a file read whole
    const std::uint8_t* buf_ = nullptr;      // buffered bytes: buf_[0] is at offset base_
    std::size_t len_ = 0;                    // bytes in buf_
    std::size_t pos_ = 0;                    // next unread byte of buf_, <= len_
    std::uint64_t base_ = 0;
    std::uint64_t filePos_ = 0;  // where the file's next read() starts: base_ + len_ unless stuck_
    bool stuck_ = false;         // a seek failed: nothing is read until one succeeds
};

namespace vexaro {

using Source = PicSource;

// Little-endian fields of a header already in memory.
inline std::uint16_t GetLe16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
inline std::uint32_t GetLe32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

}  // namespace vexaro
