// Mirel Sealed, format version 1, which Open still reads (the program writes version 2; version
// 1's writer is test support, tests/hiding/support). What the samples carry, in the order a
// reader needs it:
//   1. a 16-byte random salt, one bit in each of 128 usable samples spread evenly over the
//      picture in natural order (the reader must find it before it has a key);
//   2. along the key's order of the other usable samples, a sealed header (version, code size,
//      name length, data length), one bit per sample, and then the sealed name and data, bound
//      to the header, k bits in every 2^k - 1 samples by a Hamming syndrome code: at most one
//      change per group, so a small payload in a big picture changes few samples.
// Nothing is stored in the clear but the salt, which is random. Every bit is written by LSB
// matching with a keyed random sign; 1 only goes up and 254 only down, so the set of usable
// samples (neither 0 nor 255) is the same before and after, and both sides agree on it.
#pragma once

#include <sodium.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "coding/keystream.h"
#include "hiding/sealed.h"
#include "hiding/sealed_cost.h"
#include "sealed/seal_core.h"

namespace mirel::sealv1 {

inline constexpr std::uint8_t kFormatVersion = 1;
inline constexpr std::size_t kSaltBits = 8 * seal::kSaltBytes;
// Version (1), code size k (1), name length (4, little-endian), data length (8, little-endian).
inline constexpr std::size_t kHeaderPlainBytes = 14;
inline constexpr std::size_t kHeaderSealedBytes = kHeaderPlainBytes + seal::kTagBytes;
inline constexpr std::size_t kHeaderBits = 8 * kHeaderSealedBytes;
// Groups of at most 127 samples: larger codes save little and make even a small payload walk
// most of a big picture.
inline constexpr unsigned kMaxCodeBits = 7;
inline constexpr char kKdfContext[crypto_kdf_CONTEXTBYTES + 1] = "MirelSld";
// Keystreams drawn from the order subkey.
inline constexpr std::uint64_t kShuffleStream = 1;
inline constexpr std::uint64_t kSignStream = 2;
// Nonces under the content subkey; the subkey is new with every salt.
inline constexpr std::uint8_t kHeaderNonce = 1;
inline constexpr std::uint8_t kBodyNonce = 2;

using seal::UsableSample;

// Capacity: hidden bits never exceed a quarter of the usable samples.
std::uint64_t HiddenBits(std::uint64_t payloadBytes);
// Does a sealed part with this many name and data bytes fit at all?
bool Fits(std::uint64_t usable, std::uint64_t payloadBytes);
std::uint64_t CapacityFor(std::uint64_t usable);
// Does the walk hold the header and a body of `payloadBytes` in groups of k bits? (The salt
// lies outside the walk.)
bool CodeFits(std::uint64_t usable, std::uint64_t payloadBytes, unsigned k);

// The usable-sample count and where the salt lies: usable samples of ranks stride/2,
// stride/2 + stride, ... in natural order (stride = usable / 128), so it needs no key.
struct Layout {
    std::uint64_t usable = 0;
    std::array<std::size_t, kSaltBits> saltAt{};  // ascending sample indices
    std::bitset<4096> saltHint;                   // bit (index mod 4096) of every salt index

    // Asked for every sample of the walk: the hint spares nearly all of them the search.
    bool IsSalt(std::size_t index) const {
        return saltHint[index % saltHint.size()] && std::binary_search(saltAt.begin(), saltAt.end(), index);
    }
};
Layout ScanLayout(const std::uint8_t* samples, std::size_t count);

// The key's order of sample indices: a keyed bijection of [0, blocks x blockSize) made of
// Fisher-Yates shuffles, so it costs O(blocks + blockSize) to set up however little is hidden.
// Step i = q * blocks + r visits block sigma[r] at offset
//     (pageOrder[q / pageSize] * pageSize + inPage[q % pageSize] + rho[block]) mod blockSize:
// every block gets every offset once, and a small payload spreads over all blocks. There are at
// most kMaxBlocks blocks and a block stays within one page of samples for pageSize rounds, so a
// round touches few enough pages for the TLB. Indices past the buffer are skipped.
class SampleOrder {
public:
    SampleOrder(std::size_t count, const std::uint8_t* orderKey);
    // The next index below count, or false when the order is exhausted.
    bool Next(std::size_t& index) {
        while (blocks_ > 0 && q_ < blockSize_) {
            const std::size_t block = sigma_[r_];
            const std::size_t at = block * blockSize_ + ((roundOffset_ + rho_[block]) & (blockSize_ - 1));
            if (++r_ == blocks_) r_ = 0, ++q_, StartRound();
            if (at < count_) {
                index = at;
                return true;
            }
        }
        return false;
    }

private:
    void StartRound();

    std::size_t count_;
    std::size_t blockSize_ = 1;  // a power of two: blocks_ <= kMaxBlocks
    std::size_t blocks_ = 0;
    std::size_t pageSize_ = 1;   // a power of two dividing blockSize_
    std::vector<std::uint32_t> sigma_, pageOrder_, inPage_, rho_;
    std::size_t q_ = 0, r_ = 0;
    std::size_t roundOffset_ = 0;
};

// The usable samples that are not salt, in the key's order. The order jumps all over the
// picture, so indices are taken a batch ahead and their samples prefetched.
class PayloadWalk {
public:
    PayloadWalk(const std::uint8_t* samples, std::size_t count, const Layout& layout, const std::uint8_t* orderKey)
        : samples_(samples), layout_(layout), order_(count, orderKey) {}

    bool Next(std::size_t& index) {
        for (;;) {
            if (next_ == filled_ && !Refill()) return false;
            index = ahead_[next_++];
            if (UsableSample(samples_[index]) && !layout_.IsSalt(index)) return true;
        }
    }

private:
    bool Refill();

    const std::uint8_t* samples_;
    const Layout& layout_;
    SampleOrder order_;
    std::array<std::size_t, 64> ahead_{};
    std::size_t filled_ = 0, next_ = 0;
};

bool DeriveKeys(const Passphrase& passphrase, const std::uint8_t* salt, const SealedKdfCost& cost, seal::Keys& keys);

// Finds what a version 1 writer hid; `out` is replaced only on Ok.
OpenStatus Open(const std::uint8_t* samples, std::size_t count, const Passphrase& passphrase, SealedContents& out,
                const SealedKdfCost& cost);

}  // namespace mirel::sealv1
