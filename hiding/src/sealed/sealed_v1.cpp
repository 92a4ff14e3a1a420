// Format version 1's reader: see sealed_v1.h.
#include "sealed/sealed_v1.h"

#include <cstring>
#include <new>
#include <utility>

namespace mirel::sealv1 {

using seal::kTagBytes;

// Recovers a name and data hidden in the low bits of samples, given the passphrase. Open scans the
// samples for the salt, derives keys from it, then reads the sealed header and the sealed body
// through one PayloadWalk. That walk is stateful: the body starts at the sample after the header's
// last one, so the two reads cannot be swapped or restarted. The size functions bound the lengths
// the header claims before buffers are allocated.
std::uint64_t HiddenBits(std::uint64_t payloadBytes) {
    return kSaltBits + 8 * (kHeaderSealedBytes + kTagBytes + payloadBytes);
}

bool Fits(std::uint64_t usable, std::uint64_t payloadBytes) {
    // The first test also keeps the multiplication by 8 in HiddenBits from wrapping: a payload of
    // 2^61 bytes would otherwise count as 0 bits.
    return payloadBytes <= usable && HiddenBits(payloadBytes) <= usable / 4;
}

// Zero is ambiguous: either nothing fits, or only an empty payload does. Open therefore calls Fits
// as well.
std::uint64_t CapacityFor(std::uint64_t usable) { return Fits(usable, 0) ? (usable / 4 - HiddenBits(0)) / 8 : 0; }

bool CodeFits(std::uint64_t usable, std::uint64_t payloadBytes, unsigned k) {
    const std::uint64_t bodyBits = 8 * (payloadBytes + kTagBytes);
    const std::uint64_t groups = (bodyBits + k - 1) / k;
    // The first test keeps the unsigned subtraction from wrapping, and dividing avoids an
    // overflowing product. With k = 3, a 160-bit body needs 54 groups of 7, or 378 samples.
    return usable >= kSaltBits + kHeaderBits && groups <= (usable - kSaltBits - kHeaderBits) / ((1u << k) - 1);
}

// Counted a chunk at a time, so the salt is found without a second full pass.
constexpr std::size_t kCountChunk = std::size_t{1} << 16;

Layout ScanLayout(const std::uint8_t* samples, std::size_t count) {
    Layout layout;
    // Usable samples before each chunk.
    std::vector<std::uint64_t> before{0};
    before.reserve(count / kCountChunk + 2);
    for (std::size_t at = 0; at < count; at += kCountChunk)
        before.push_back(before.back() + seal::CountUsableSamples(samples + at, std::min(kCountChunk, count - at)));
    layout.usable = before.back();
    // Past this point stride is at least 1 and the ranks exist; on this return saltAt is still all
    // zeros and must not be used.
    if (!Fits(layout.usable, 0)) return layout;
    const std::uint64_t stride = layout.usable / kSaltBits;
    std::size_t chunk = 0;
    for (std::size_t b = 0; b < kSaltBits; ++b) {
        // With 1,280,000 usable samples the stride is 10,000 and the ranks run 5,000, 15,000, up
        // to 1,275,000. The last rank stays below usable, so the searches below end without a
        // bounds check. Ranks ascend, so chunk never moves back and saltAt comes out sorted, as
        // IsSalt's binary search requires.
        const std::uint64_t rank = stride / 2 + b * stride;
        while (before[chunk + 1] <= rank) ++chunk;
        std::uint64_t seen = before[chunk];
        std::size_t i = chunk * kCountChunk;
        for (;; ++i)
            if (UsableSample(samples[i]) && seen++ == rank) break;
        layout.saltAt[b] = i;
    }
    for (const std::size_t at : layout.saltAt) layout.saltHint.set(at % layout.saltHint.size());
    return layout;
}

namespace {

constexpr std::size_t kMaxBlocks = 1024;
constexpr std::size_t kPageSamples = 4096;

std::vector<std::uint32_t> Shuffled(std::size_t n, Keystream& stream) {
    std::vector<std::uint32_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint32_t>(i);
    // The number and order of draws are part of the format: another shuffle loop would give
    // another order for the same key.
    for (std::size_t i = n; i > 1; --i) std::swap(v[i - 1], v[stream.Below(i)]);
    return v;
}

// `bytes` must hold bitCount bits, zeroed: each group of 2^k - 1 samples gives the k-bit
// syndrome of its low bits (the xor of the 1-based positions whose low bit is set).
bool Extract(PayloadWalk& walk, const std::uint8_t* samples, std::uint8_t* bytes, std::uint64_t bitCount, unsigned k) {
    const unsigned n = (1u << k) - 1;
    for (std::uint64_t b = 0; b < bitCount; b += k) {
        // For k = 3, odd samples at positions 2, 3 and 7 give 2 ^ 3 ^ 7 = 6, which is the bits 0,
        // 1, 1, lowest first.
        unsigned syndrome = 0;
        for (unsigned j = 0; j < n; ++j) {
            std::size_t at;
            if (!walk.Next(at)) return false;
            if (samples[at] & 1u) syndrome ^= j + 1;
        }
        // The last group may carry fewer than k bits, yet it still uses up all n samples.
        for (unsigned j = 0; j < k && b + j < bitCount; ++j) {
            std::uint8_t& byte = bytes[(b + j) / 8];
            byte = static_cast<std::uint8_t>(byte | ((syndrome >> j) & 1u) << ((b + j) % 8));
        }
    }
    return true;
}

}  // namespace

SampleOrder::SampleOrder(std::size_t count, const std::uint8_t* orderKey) : count_(count) {
    while (blockSize_ < count / kMaxBlocks + (count % kMaxBlocks != 0)) blockSize_ <<= 1;
    // For 10,000,000 samples, blockSize_ doubles to 16,384, the first power of two not below
    // 9,766, which makes 611 blocks. The last one is partly past the buffer.
    blocks_ = (count + blockSize_ - 1) / blockSize_;
    pageSize_ = std::min(blockSize_, kPageSamples);
    Keystream stream(orderKey, kShuffleStream);
    // The four tables share one stream, so drawing them in another order would change the walk and
    // existing pictures would no longer open.
    sigma_ = Shuffled(blocks_, stream);
    pageOrder_ = Shuffled(blockSize_ / pageSize_, stream);
    inPage_ = Shuffled(pageSize_, stream);
    rho_.resize(blocks_);
    for (auto& r : rho_) r = static_cast<std::uint32_t>(stream.Below(blockSize_));
    StartRound();
}

// Sizes are powers of two, but only known at run time: divide once a round, not per step.
void SampleOrder::StartRound() {
    // Next also calls this after the final round, when q_ equals blockSize_ and pageOrder_ has no
    // such entry.
    if (q_ < blockSize_) roundOffset_ = std::size_t{pageOrder_[q_ / pageSize_]} * pageSize_ + inPage_[q_ % pageSize_];
}

bool PayloadWalk::Refill() {
    // Next calls this only once the batch is used up, so no index is lost. A short batch near the
    // end is normal; only an empty one ends the walk.
    filled_ = next_ = 0;
    while (filled_ < ahead_.size() && order_.Next(ahead_[filled_])) __builtin_prefetch(samples_ + ahead_[filled_++]);
    return filled_ > 0;
}

bool DeriveKeys(const Passphrase& passphrase, const std::uint8_t* salt, const SealedKdfCost& cost, seal::Keys& keys) {
    return seal::DeriveKeys(passphrase, salt, cost, kKdfContext, keys);
}

namespace {

// The sealed header along the walk; false when it is not there under these keys.
bool ReadHeader(const std::uint8_t* samples, PayloadWalk& walk, const seal::Keys& keys, std::uint8_t* sealedHeader,
                std::uint8_t* header) {
    // One bit per sample, because the body's code size is unknown until this header is decrypted.
    // The version byte is examined only after decryption succeeds.
    return Extract(walk, samples, sealedHeader, kHeaderBits, 1) &&
           seal::Decrypt(sealedHeader, kHeaderSealedBytes, nullptr, 0, kHeaderNonce, keys, header) &&
           header[0] == kFormatVersion;
}

}  // namespace

OpenStatus Open(const std::uint8_t* samples, std::size_t count, const Passphrase& passphrase, SealedContents& out,
                const SealedKdfCost& cost) {
    if (!seal::SodiumReady()) return OpenStatus::Failed;
    if (passphrase.Empty()) return OpenStatus::NotFound;
    try {
        // The walk keeps a reference to this layout, so it must outlive the walk.
        const Layout layout = ScanLayout(samples, count);
        const std::uint64_t capacity = CapacityFor(layout.usable);
        if (!Fits(layout.usable, 0)) return OpenStatus::NotFound;

        std::uint8_t salt[seal::kSaltBytes] = {};
        for (std::size_t b = 0; b < kSaltBits; ++b)
            salt[b / 8] = static_cast<std::uint8_t>(salt[b / 8] | (samples[layout.saltAt[b]] & 1u) << (b % 8));
        seal::Keys keys;
        if (!DeriveKeys(passphrase, salt, cost, keys)) return OpenStatus::OutOfMemory;

        PayloadWalk walk(samples, count, layout, keys.order());
        std::uint8_t sealedHeader[kHeaderSealedBytes] = {};
        seal::SecretArray<kHeaderPlainBytes> header;
        // sealedHeader is kept because the body's decryption takes it as associated data.
        if (!ReadHeader(samples, walk, keys, sealedHeader, header.data())) return OpenStatus::NotFound;
        std::uint64_t nameBytes = 0, dataBytes = 0;
        const unsigned codeBits = header.data()[1];
        for (unsigned b = 0; b < 4; ++b) nameBytes |= std::uint64_t{header.data()[2 + b]} << (8 * b);
        for (unsigned b = 0; b < 8; ++b) dataBytes |= std::uint64_t{header.data()[6 + b]} << (8 * b);
        // An authentic header still passes the encoder's rules before anything is allocated.
        if (nameBytes > capacity || dataBytes > capacity - nameBytes || codeBits < 1 || codeBits > kMaxCodeBits ||
            !CodeFits(layout.usable, nameBytes + dataBytes, codeBits))
            return OpenStatus::NotFound;
        // The sum cannot wrap, since the check above bounds dataBytes by capacity - nameBytes.
        const std::size_t payload = nameBytes + dataBytes;

        std::vector<std::uint8_t> sealedBody(payload + kTagBytes), plain(payload);
        // Declared after plain, so it is destroyed first, while the buffer still exists, on every
        // return and on an exception.
        const seal::WipeOnExit wipePlain(plain);
        if (!Extract(walk, samples, sealedBody.data(), 8 * sealedBody.size(), codeBits) ||
            !seal::Decrypt(sealedBody.data(), sealedBody.size(), sealedHeader, sizeof sealedHeader, kBodyNonce, keys,
                           plain.data()))
            return OpenStatus::NotFound;
        // Filled completely before the move, so an allocation failure here leaves out unchanged.
        SealedContents found;
        found.storedName.assign(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(nameBytes));
        found.data.assign(plain.begin() + static_cast<std::ptrdiff_t>(nameBytes), plain.end());
        out = std::move(found);
        return OpenStatus::Ok;
    } catch (const std::bad_alloc&) {
        return OpenStatus::OutOfMemory;
    }
}

}  // namespace mirel::sealv1
