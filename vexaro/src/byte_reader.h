// Private to the library: buffered byte input for the codecs that walk a file byte by byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace vexaro {

// Little-endian fields of a header already in memory.
inline std::uint16_t GetLe16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
inline std::uint32_t GetLe32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// Reads a stdio file through its own buffer so the per-byte path is an inline compare and load.
// Running out of bytes is reported, never read past: Get() gives -1, Read() false.
class ByteReader {
public:
    explicit ByteReader(std::FILE* file) : file_(file) {}
    ByteReader(const ByteReader&) = delete;
    ByteReader& operator=(const ByteReader&) = delete;

    int Get() {
        if (pos_ < len_) return buf_[pos_++];
        return Refill() ? buf_[pos_++] : -1;
    }

    // Exactly n bytes or false.
    bool Read(void* dst, std::size_t n) {
        auto* out = static_cast<std::uint8_t*>(dst);
        while (n > 0) {
            if (pos_ == len_ && !Refill()) return false;
            const std::size_t take = n < len_ - pos_ ? n : len_ - pos_;
            std::memcpy(out, buf_ + pos_, take);
            pos_ += take;
            out += take;
            n -= take;
        }
        return true;
    }

    bool Skip(std::size_t n) {
        while (n > 0) {
            if (pos_ == len_ && !Refill()) return false;
            const std::size_t take = n < len_ - pos_ ? n : len_ - pos_;
            pos_ += take;
            n -= take;
        }
        return true;
    }

    // Absolute position; drops whatever was buffered.
    bool Seek(long offset, int whence = SEEK_SET) {
        pos_ = len_ = 0;
        return std::fseek(file_, offset, whence) == 0;
    }

private:
    bool Refill() {
        pos_ = 0;
        len_ = std::fread(buf_, 1, sizeof buf_, file_);
        return len_ > 0;
    }

    std::FILE* file_;
    std::size_t pos_ = 0;  // next unread byte of buf_, <= len_
    std::size_t len_ = 0;  // bytes held in buf_, <= sizeof buf_
    std::uint8_t buf_[32768];
};

}  // namespace vexaro
