// A keyed stream of random numbers: the XChaCha20 keystream of a 32-byte key under the nonce that
// is the stream number, read in blocks. The keyed order draws its labels and shuffles from it,
// and a form its signs; the same key and stream give the same numbers on every machine.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace mirel {

class Keystream {
public:
    static constexpr std::size_t kKeyBytes = 32;
    static constexpr std::size_t kNonceBytes = 24;

    Keystream(const std::uint8_t* key, std::uint64_t stream);
    ~Keystream();  // wipes the key and what is left of the stream
    Keystream(const Keystream&) = delete;
    Keystream& operator=(const Keystream&) = delete;

    // Next32 gives the low half of a 64-bit word first, Bit its bits from the lowest.
    std::uint64_t Next() {
        if (used_ == buffer_.size()) Refill();
        return buffer_[used_++];
    }

    std::uint32_t Next32() {
        if (halfLeft_) {
            halfLeft_ = false;
            return static_cast<std::uint32_t>(half_ >> 32);
        }
        half_ = Next(), halfLeft_ = true;
        return static_cast<std::uint32_t>(half_);
    }

    // Uniform in [0, n) for 0 < n < 2^32 (multiply and reject the biased low part).
    std::uint32_t Below32(std::uint32_t n) {
        const std::uint32_t threshold = (0u - n) % n;
        for (;;) {
            const std::uint64_t product = std::uint64_t{Next32()} * n;
            if (static_cast<std::uint32_t>(product) >= threshold) return static_cast<std::uint32_t>(product >> 32);
        }
    }

    // Uniform in [0, n) for n > 0.
    std::uint64_t Below(std::uint64_t n) {
        const std::uint64_t threshold = (0 - n) % n;
        for (;;) {
            const unsigned __int128 product = static_cast<unsigned __int128>(Next()) * n;
            if (static_cast<std::uint64_t>(product) >= threshold) return static_cast<std::uint64_t>(product >> 64);
        }
    }

    bool Bit() {
        if (bitsLeft_ == 0) bits_ = Next(), bitsLeft_ = 64;
        const bool bit = bits_ & 1;
        bits_ >>= 1, --bitsLeft_;
        return bit;
    }

private:
    void Refill();

    std::array<std::uint8_t, kKeyBytes> key_{};
    std::array<std::uint8_t, kNonceBytes> nonce_{};
    std::array<std::uint64_t, 512> buffer_{};
    std::size_t used_ = buffer_.size();
    std::uint64_t block_ = 0;
    std::uint64_t bits_ = 0;
    unsigned bitsLeft_ = 0;
    std::uint64_t half_ = 0;
    bool halfLeft_ = false;
};

}  // namespace mirel
