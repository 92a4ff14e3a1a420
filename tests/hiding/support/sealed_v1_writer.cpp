#include "sealed_v1_writer.h"

#include <array>
#include <cstring>
#include <new>
#include <vector>

#include "sealed/seal_core.h"
#include "sealed/sealed_v1.h"

namespace mirel {

namespace {

using namespace sealv1;
using seal::kTagBytes;

// The largest code that fits; 1 (a bit per sample) always does under the capacity rule.
unsigned CodeBitsFor(std::uint64_t usable, std::uint64_t payloadBytes) {
    unsigned k = kMaxCodeBits;
    while (k > 1 && !CodeFits(usable, payloadBytes, k)) --k;
    return k;
}

// LSB matching: the low bit changes by moving the sample one step, in a random direction where
// it may.
void FlipLowBit(std::uint8_t& sample, Keystream& signs) {
    if (sample == 1) sample = 2;
    else if (sample == 254) sample = 253;
    else sample = static_cast<std::uint8_t>(signs.Bit() ? sample + 1 : sample - 1);
}

void WriteBit(std::uint8_t& sample, unsigned bit, Keystream& signs) {
    if ((sample & 1u) != bit) FlipLowBit(sample, signs);
}

unsigned BitAt(const std::uint8_t* bytes, std::uint64_t bit) { return (bytes[bit / 8] >> (bit % 8)) & 1u; }

// Hamming syndrome coding: a group of n = 2^k - 1 samples carries the k-bit syndrome of its low
// bits (the xor of the 1-based positions whose low bit is set). Changing the sample at position
// syndrome ^ message makes the syndrome the message. In a last, partial group the unused
// syndrome bits are left as they are (the reader drops them), so every change carries message bits.
bool Embed(PayloadWalk& walk, std::uint8_t* samples, const std::uint8_t* bytes, std::uint64_t bitCount, unsigned k,
           Keystream& signs) {
    const unsigned n = (1u << k) - 1;
    std::array<std::size_t, (1u << kMaxCodeBits) - 1> group{};
    for (std::uint64_t b = 0; b < bitCount; b += k) {
        unsigned message = 0, used = 0;
        for (; used < k && b + used < bitCount; ++used) message |= BitAt(bytes, b + used) << used;
        unsigned syndrome = 0;
        for (unsigned j = 0; j < n; ++j) {
            if (!walk.Next(group[j])) return false;
            if (samples[group[j]] & 1u) syndrome ^= j + 1;
        }
        const unsigned unused = ~((1u << used) - 1);
        message |= syndrome & unused & n;
        if (const unsigned change = syndrome ^ message) FlipLowBit(samples[group[change - 1]], signs);
    }
    return true;
}

void PackHeader(unsigned codeBits, std::uint32_t nameBytes, std::uint64_t dataBytes, std::uint8_t* out) {
    out[0] = kFormatVersion;
    out[1] = static_cast<std::uint8_t>(codeBits);
    for (unsigned b = 0; b < 4; ++b) out[2 + b] = static_cast<std::uint8_t>(nameBytes >> (8 * b));
    for (unsigned b = 0; b < 8; ++b) out[6 + b] = static_cast<std::uint8_t>(dataBytes >> (8 * b));
}

// The sealed header, then the sealed name and data bound to it.
std::vector<std::uint8_t> SealedParts(unsigned codeBits, std::string_view storedName, const std::uint8_t* data,
                                      std::size_t size, const seal::Keys& keys) {
    const std::size_t payload = storedName.size() + size;
    std::vector<std::uint8_t> sealed(kHeaderSealedBytes + payload + kTagBytes);
    seal::SecretArray<kHeaderPlainBytes> header;
    PackHeader(codeBits, static_cast<std::uint32_t>(storedName.size()), size, header.data());
    seal::Encrypt(header.data(), header.size(), nullptr, 0, kHeaderNonce, keys, sealed.data());
    std::vector<std::uint8_t> plain(payload);
    const seal::WipeOnExit wipePlain(plain);
    std::copy(storedName.begin(), storedName.end(), plain.begin());
    if (size) std::memcpy(plain.data() + storedName.size(), data, size);
    seal::Encrypt(plain.data(), plain.size(), sealed.data(), kHeaderSealedBytes, kBodyNonce, keys,
                  sealed.data() + kHeaderSealedBytes);
    return sealed;
}

}  // namespace

std::uint64_t SealedCapacityV1(const std::uint8_t* samples, std::size_t count) {
    return CapacityFor(seal::CountUsableSamples(samples, count));
}

SealStatus SealV1WithCost(std::uint8_t* samples, std::size_t count, const Passphrase& passphrase,
                          std::string_view storedName, const std::uint8_t* data, std::size_t size,
                          const SealedKdfCost& cost) {
    if (!seal::SodiumReady() || passphrase.Empty()) return SealStatus::Failed;
    try {
        const Layout layout = ScanLayout(samples, count);
        const std::uint64_t capacity = CapacityFor(layout.usable);
        if (!Fits(layout.usable, 0) || storedName.size() > capacity || size > capacity - storedName.size() ||
            storedName.size() > UINT32_MAX)
            return SealStatus::TooBig;

        std::uint8_t salt[seal::kSaltBytes];
        randombytes_buf(salt, sizeof salt);
        seal::Keys keys;
        if (!DeriveKeys(passphrase, salt, cost, keys)) return SealStatus::OutOfMemory;

        // Everything that can fail comes before the first sample changes.
        const unsigned codeBits = CodeBitsFor(layout.usable, storedName.size() + size);
        const std::vector<std::uint8_t> sealed = SealedParts(codeBits, storedName, data, size, keys);
        PayloadWalk walk(samples, count, layout, keys.order());
        Keystream signs(keys.order(), kSignStream);

        for (std::size_t b = 0; b < kSaltBits; ++b) WriteBit(samples[layout.saltAt[b]], BitAt(salt, b), signs);
        // CodeBitsFor made sure the walk does not run dry.
        const std::uint64_t bodyBits = 8 * (sealed.size() - kHeaderSealedBytes);
        if (!Embed(walk, samples, sealed.data(), kHeaderBits, 1, signs) ||
            !Embed(walk, samples, sealed.data() + kHeaderSealedBytes, bodyBits, codeBits, signs))
            return SealStatus::Failed;
        return SealStatus::Ok;
    } catch (const std::bad_alloc&) {
        return SealStatus::OutOfMemory;
    }
}

}  // namespace mirel
