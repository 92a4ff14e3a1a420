// Private to the library: buffered byte output that remembers whether any write failed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace vexaro {

// Little-endian fields of a header being built in memory.
inline void PutLe16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void PutLe32(std::uint8_t* p, std::uint32_t v) {
    PutLe16(p, v);
    PutLe16(p + 2, v >> 16);
}

class ByteWriter {
public:
    explicit ByteWriter(std::FILE* file) : file_(file) {}
    ByteWriter(const ByteWriter&) = delete;
    ByteWriter& operator=(const ByteWriter&) = delete;

    void Put(std::uint8_t byte) {
        if (len_ == sizeof buf_) Drain();
        buf_[len_++] = byte;
    }
    void Put16(unsigned value) {
        std::uint8_t bytes[2];
        PutLe16(bytes, value);
        Write(bytes, 2);
    }
    void Write(const void* src, std::size_t n) {
        const auto* in = static_cast<const std::uint8_t*>(src);
        while (n > 0) {
            if (len_ == sizeof buf_) Drain();
            const std::size_t take = n < sizeof buf_ - len_ ? n : sizeof buf_ - len_;
            std::memcpy(buf_ + len_, in, take);
            len_ += take;
            in += take;
            n -= take;
        }
    }
    // Hands everything buffered to stdio; false once any write has failed.
    bool Flush() {
        Drain();
        return ok_ && std::fflush(file_) == 0;
    }

private:
    void Drain() {
        if (len_ && std::fwrite(buf_, 1, len_, file_) != len_) ok_ = false;
        len_ = 0;
    }

    std::FILE* file_;
    bool ok_ = true;
    std::size_t len_ = 0;  // bytes waiting in buf_
    std::uint8_t buf_[65536];
};

}  // namespace vexaro
