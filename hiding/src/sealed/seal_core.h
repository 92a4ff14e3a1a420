// What both sealed forms (pixels and JPEG coefficients) share: libsodium's set-up, guarded key
// memory, Argon2id and the subkeys, a keyed random stream, the AEAD calls, and the stored form
// of name and data (zstd when that is smaller) with the sealed header that describes it.
#pragma once

#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "hiding/sealed.h"
#include "hiding/sealed_cost.h"

namespace mirel::seal {

inline constexpr std::size_t kKeyBytes = 32;
inline constexpr std::size_t kSaltBytes = crypto_pwhash_SALTBYTES;
inline constexpr std::size_t kTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;

static_assert(kSaltBytes == 16 && crypto_kdf_KEYBYTES == kKeyBytes &&
              crypto_aead_xchacha20poly1305_ietf_KEYBYTES == kKeyBytes && crypto_stream_xchacha20_KEYBYTES == kKeyBytes);

// libsodium initialised once; false when it cannot run.
bool SodiumReady();

// Bytes in libsodium's guarded memory, wiped when freed.
class SecretBytes {
public:
    explicit SecretBytes(std::size_t size);
    ~SecretBytes();
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    std::uint8_t* get() const { return bytes_; }

private:
    std::uint8_t* bytes_;
};

// The master key from Argon2id, the order subkey, the content key, and room for one more.
struct Keys {
    SecretBytes block{4 * kKeyBytes};
    std::uint8_t* master() const { return block.get(); }
    std::uint8_t* order() const { return block.get() + kKeyBytes; }
    std::uint8_t* content() const { return block.get() + 2 * kKeyBytes; }
    std::uint8_t* spare() const { return block.get() + 3 * kKeyBytes; }
};

inline constexpr std::uint64_t kOrderSubkeyId = 1;
inline constexpr std::uint64_t kContentSubkeyId = 2;

// Argon2id over passphrase and salt, then the order and content subkeys under `context`
// (crypto_kdf_CONTEXTBYTES characters). False when Argon2id could not run: in practice no memory.
bool DeriveKeys(const Passphrase& passphrase, const std::uint8_t* salt, const SealedKdfCost& cost,
                const char* context, Keys& keys);

// Subkey `id` of the master key under `context`.
void DeriveSubkey(const Keys& keys, std::uint64_t id, const char* context, std::uint8_t* out);

// A keyed stream of random numbers: the XChaCha20 keystream of `key` under nonce `stream`, read in
// blocks. Next32 gives the low half of a 64-bit word first, Bit its bits from the lowest.
class Keystream {
public:
    Keystream(const std::uint8_t* key, std::uint64_t stream);
    ~Keystream();
    Keystream(const Keystream&) = delete;
    Keystream& operator=(const Keystream&) = delete;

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
    std::array<std::uint8_t, crypto_stream_xchacha20_NONCEBYTES> nonce_{};
    std::array<std::uint64_t, 512> buffer_{};
    std::size_t used_ = buffer_.size();
    std::uint64_t block_ = 0;
    std::uint64_t bits_ = 0;
    unsigned bitsLeft_ = 0;
    std::uint64_t half_ = 0;
    bool halfLeft_ = false;
};

// XChaCha20-Poly1305 under the content key, with the nonce that is `nonceId` followed by zeros:
// each seal has its own content key, so a small fixed nonce per part never repeats under one key.
// `sealed` receives size + kTagBytes bytes.
void Encrypt(const std::uint8_t* plain, std::size_t size, const std::uint8_t* ad, std::size_t adSize,
             std::uint8_t nonceId, const Keys& keys, std::uint8_t* sealed);
// False when the bytes are not authentic; `plain` receives sealedSize - kTagBytes bytes.
bool Decrypt(const std::uint8_t* sealed, std::size_t sealedSize, const std::uint8_t* ad, std::size_t adSize,
             std::uint8_t nonceId, const Keys& keys, std::uint8_t* plain);

// Bytes as bits (one per byte, 0 or 1), least significant first, and back (`bytes` zeroed).
std::vector<std::uint8_t> ToBits(const std::uint8_t* bytes, std::size_t size);
void FromBits(const std::vector<std::uint8_t>& bits, std::uint8_t* bytes);

// The sealed header: version (1), flags (1), name length (4), data length (8) and stored body
// length (8), little-endian.
inline constexpr std::size_t kHeaderBytes = 22;
inline constexpr std::uint8_t kFlagCompressed = 1;
struct Header {
    std::uint8_t version = 0, flags = 0;
    std::uint32_t nameBytes = 0;
    std::uint64_t dataBytes = 0, storedBytes = 0;
    bool Compressed() const { return flags & kFlagCompressed; }
};
void PackHeader(const Header& header, std::uint8_t* out);
Header UnpackHeader(const std::uint8_t* in);
// The writer's rules that need no room: known flags, a sane data length, and a stored body that
// is the name and data themselves or a smaller zstd frame of them.
bool HeaderConsistent(const Header& header);

// Name and data as stored: zstd's frame when that is smaller (`compressed` says so), else as they are.
std::vector<std::uint8_t> StoredForm(std::string_view name, const std::uint8_t* data, std::size_t size,
                                     bool& compressed);
// The name and data from a stored body the header describes; false when it does not unpack to
// exactly them. `stored` is wiped.
bool Unstore(std::vector<std::uint8_t>& stored, const Header& header, SealedContents& out);

}  // namespace mirel::seal
