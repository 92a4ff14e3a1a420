#include "sealed/seal_core.h"

#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <optional>
#include <utility>

namespace mirel::seal {

bool SodiumReady() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

SecretBytes::SecretBytes(std::size_t size) : bytes_(static_cast<std::uint8_t*>(sodium_malloc(size))) {
    if (!bytes_) throw std::bad_alloc();
}

SecretBytes::~SecretBytes() { sodium_free(bytes_); }

namespace {

std::atomic<std::uint64_t> g_derivations{0};

}  // namespace

std::uint64_t DerivationsForTesting() { return g_derivations.load(); }

void CopyKeys(const Keys& from, Keys& to) { std::memcpy(to.master(), from.master(), kKeysBytes); }

void DerivedKeys::Keep(const Keys& derived, const std::uint8_t* derivedSalt) {
    CopyKeys(derived, keys);
    std::memcpy(salt.data(), derivedSalt, kSaltBytes);
    held = true;
}

bool DeriveKeys(const Passphrase& passphrase, const std::uint8_t* salt, const SealedKdfCost& cost,
                const char* context, Keys& keys) {
    ++g_derivations;
    if (crypto_pwhash(keys.master(), kKeyBytes, passphrase.Data(), passphrase.Size(), salt, cost.opsLimit,
                      cost.memLimit, crypto_pwhash_ALG_ARGON2ID13) != 0)
        return false;
    DeriveSubkey(keys, kOrderSubkeyId, context, keys.order());
    DeriveSubkey(keys, kContentSubkeyId, context, keys.content());
    return true;
}

void DeriveSubkey(const Keys& keys, std::uint64_t id, const char* context, std::uint8_t* out) {
    crypto_kdf_derive_from_key(out, kKeyBytes, id, context, keys.master());
}

void KeyContentBySeed(const std::uint8_t* seed, std::size_t seedBytes, Keys& keys) {
    crypto_generichash(keys.spare(), kKeyBytes, seed, seedBytes, keys.content(), kKeyBytes);
    std::memcpy(keys.content(), keys.spare(), kKeyBytes);
    sodium_memzero(keys.spare(), kKeyBytes);
}

namespace {

void Nonce(std::uint8_t which, std::uint8_t* nonce) {
    std::memset(nonce, 0, crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
    nonce[0] = which;
}

}  // namespace

void Encrypt(const std::uint8_t* plain, std::size_t size, const std::uint8_t* ad, std::size_t adSize,
             std::uint8_t nonceId, const Keys& keys, std::uint8_t* sealed) {
    std::uint8_t nonce[crypto_aead_xchacha20poly1305_ietf_NPUBBYTES];
    Nonce(nonceId, nonce);
    crypto_aead_xchacha20poly1305_ietf_encrypt(sealed, nullptr, plain, size, ad, adSize, nullptr, nonce,
                                               keys.content());
}

bool Decrypt(const std::uint8_t* sealed, std::size_t sealedSize, const std::uint8_t* ad, std::size_t adSize,
             std::uint8_t nonceId, const Keys& keys, std::uint8_t* plain) {
    std::uint8_t nonce[crypto_aead_xchacha20poly1305_ietf_NPUBBYTES];
    Nonce(nonceId, nonce);
    return crypto_aead_xchacha20poly1305_ietf_decrypt(plain, nullptr, nullptr, sealed, sealedSize, ad, adSize, nonce,
                                                      keys.content()) == 0;
}

std::vector<std::uint8_t> ToBits(const std::uint8_t* bytes, std::size_t size) {
    std::vector<std::uint8_t> bits(8 * size);
    for (std::size_t b = 0; b < bits.size(); ++b) bits[b] = (bytes[b / 8] >> (b % 8)) & 1u;
    return bits;
}

void FromBits(const std::vector<std::uint8_t>& bits, std::uint8_t* bytes) {
    for (std::size_t b = 0; b < bits.size(); ++b)
        bytes[b / 8] = static_cast<std::uint8_t>(bytes[b / 8] | (bits[b] & 1u) << (b % 8));
}

void PackHeader(const Header& header, std::uint8_t* out) {
    out[0] = header.version;
    out[1] = header.flags;
    for (unsigned b = 0; b < 4; ++b) out[2 + b] = static_cast<std::uint8_t>(header.nameBytes >> (8 * b));
    for (unsigned b = 0; b < 8; ++b) out[6 + b] = static_cast<std::uint8_t>(header.dataBytes >> (8 * b));
    for (unsigned b = 0; b < 8; ++b) out[14 + b] = static_cast<std::uint8_t>(header.storedBytes >> (8 * b));
}

Header UnpackHeader(const std::uint8_t* in) {
    Header header;
    header.version = in[0];
    header.flags = in[1];
    for (unsigned b = 0; b < 4; ++b) header.nameBytes |= std::uint32_t{in[2 + b]} << (8 * b);
    for (unsigned b = 0; b < 8; ++b) header.dataBytes |= std::uint64_t{in[6 + b]} << (8 * b);
    for (unsigned b = 0; b < 8; ++b) header.storedBytes |= std::uint64_t{in[14 + b]} << (8 * b);
    return header;
}

bool HeaderConsistent(const Header& header) {
    // Far above any room a picture offers, so the sum below cannot overflow.
    constexpr std::uint64_t kMaxDataBytes = std::uint64_t{1} << 40;
    const std::uint64_t plainBytes = header.nameBytes + header.dataBytes;
    return (header.flags & ~kFlagCompressed) == 0 && header.dataBytes <= kMaxDataBytes &&
           (header.Compressed() ? header.storedBytes < plainBytes : header.storedBytes == plainBytes);
}

namespace {

constexpr std::size_t kCountChunk = std::size_t{1} << 16;

std::uint32_t CountChunk(const std::uint8_t* samples, std::size_t count) {
    std::uint32_t usable = 0;
    for (std::size_t i = 0; i < count; ++i) usable += UsableSample(samples[i]);
    return usable;
}

}  // namespace

std::uint64_t CountUsableSamples(const std::uint8_t* samples, std::size_t count) {
    std::uint64_t usable = 0;
    for (std::size_t at = 0; at < count; at += kCountChunk) usable += CountChunk(samples + at, std::min(kCountChunk, count - at));
    return usable;
}

std::vector<std::uint8_t> StoredForm(std::string_view name, const std::uint8_t* data, std::size_t size,
                                     bool& compressed) {
    std::vector<std::uint8_t> plain(name.size() + size);
    const WipeOnExit wipePlain(plain);
    std::copy(name.begin(), name.end(), plain.begin());
    if (size) std::memcpy(plain.data() + name.size(), data, size);
    std::vector<std::uint8_t> packed(ZSTD_compressBound(plain.size()));
    const WipeOnExit wipePacked(packed);  // the plain data until it is compressed
    const std::size_t packedSize = ZSTD_compress(packed.data(), packed.size(), plain.data(), plain.size(), 3);
    compressed = !ZSTD_isError(packedSize) && packedSize < plain.size();
    // Moved out, so the guards wipe only what is left behind.
    if (!compressed) return plain;
    packed.resize(packedSize);
    return packed;
}

bool Unstore(std::vector<std::uint8_t>& stored, const Header& header, SealedContents& out) {
    const WipeOnExit wipeStored(stored);
    const std::uint64_t plainBytes = std::uint64_t{header.nameBytes} + header.dataBytes;
    std::vector<std::uint8_t> plain;
    const WipeOnExit wipePlain(plain);
    if (header.Compressed()) {
        const bool sized = ZSTD_getFrameContentSize(stored.data(), stored.size()) == plainBytes;
        std::size_t got = 0;
        if (sized) {
            plain.resize(plainBytes);
            got = ZSTD_decompress(plain.data(), plain.size(), stored.data(), stored.size());
        }
        if (!sized || ZSTD_isError(got) || got != plainBytes) return false;
    } else {
        if (stored.size() != plainBytes) return false;
        plain = std::move(stored);
    }
    SealedContents found;
    found.storedName.assign(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(header.nameBytes));
    found.data.assign(plain.begin() + static_cast<std::ptrdiff_t>(header.nameBytes), plain.end());
    out = std::move(found);
    return true;
}

}  // namespace mirel::seal

namespace mirel {

std::optional<Passphrase> Passphrase::From(std::string_view text) {
    if (text.empty() || !seal::SodiumReady()) return std::nullopt;
    auto* bytes = static_cast<char*>(sodium_malloc(text.size()));
    if (!bytes) return std::nullopt;
    std::memcpy(bytes, text.data(), text.size());
    sodium_mprotect_readonly(bytes);
    return Passphrase(bytes, text.size());
}

Passphrase::~Passphrase() {
    if (bytes_) {
        sodium_mprotect_readwrite(bytes_);
        sodium_free(bytes_);
    }
}

Passphrase::Passphrase(Passphrase&& other) noexcept
    : bytes_(std::exchange(other.bytes_, nullptr)), size_(std::exchange(other.size_, 0)) {}

Passphrase& Passphrase::operator=(Passphrase&& other) noexcept {
    if (this != &other) {
        Passphrase gone(std::move(*this));
        bytes_ = std::exchange(other.bytes_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

}  // namespace mirel
