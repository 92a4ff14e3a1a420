// Mirel Sealed, format version 1 (which Open still reads; Seal writes version 2, below). What
// the samples carry, in the order a reader needs it:
//   1. a 16-byte random salt, one bit in each of 128 usable samples spread evenly over the
//      picture in natural order (the reader must find it before it has a key);
//   2. along the key's order of the other usable samples, a sealed header (version, code size,
//      name length, data length), one bit per sample, and then the sealed name and data, bound
//      to the header, k bits in every 2^k - 1 samples by a Hamming syndrome code: at most one
//      change per group, so a small payload in a big picture changes few samples.
// Nothing is stored in the clear but the salt, which is random. Every bit is written by LSB
// matching with a keyed random sign; 1 only goes up and 254 only down, so the set of usable
// samples (neither 0 nor 255) is the same before and after, and both sides agree on it.
#include "hiding/sealed.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bitset>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <span>
#include <utility>

#include "hiding/hill_cost.h"
#include "hiding/sealed_cost.h"
#include "hiding/stc.h"
#include "runtime/big_buffer.h"
#include "runtime/half_float.h"
#include "coding/keyed_order.h"
#include "sealed/seal_core.h"

namespace mirel {

namespace {

using seal::Keys;
using seal::Keystream;
using seal::Decrypt;
using seal::Encrypt;
using seal::FromBits;
using seal::SodiumReady;
using seal::StoredForm;
using seal::ToBits;

constexpr std::uint8_t kFormatVersion = 1;
using seal::kKeyBytes;
using seal::kSaltBytes;
using seal::kTagBytes;
constexpr std::size_t kSaltBits = 8 * kSaltBytes;
// Version (1), code size k (1), name length (4, little-endian), data length (8, little-endian).
constexpr std::size_t kHeaderPlainBytes = 14;
constexpr std::size_t kHeaderBits = 8 * (kHeaderPlainBytes + crypto_aead_xchacha20poly1305_ietf_ABYTES);
// Groups of at most 127 samples: larger codes save little and make even a small payload walk
// most of a big picture.
constexpr unsigned kMaxCodeBits = 7;
constexpr std::size_t kHeaderSealedBytes = kHeaderPlainBytes + kTagBytes;
constexpr char kKdfContext[crypto_kdf_CONTEXTBYTES + 1] = "MirelSld";
// Keystreams drawn from the order subkey.
constexpr std::uint64_t kShuffleStream = 1;
constexpr std::uint64_t kSignStream = 2;
// Nonces under the content subkey; the subkey is new with every salt.
constexpr std::uint8_t kHeaderNonce = 1;
constexpr std::uint8_t kBodyNonce = 2;

static_assert(kHeaderBits == 8 * kHeaderSealedBytes);

bool DeriveKeys(const Passphrase& passphrase, const std::uint8_t* salt, const SealedKdfCost& cost, Keys& keys) {
    return seal::DeriveKeys(passphrase, salt, cost, kKdfContext, keys);
}

bool Usable(std::uint8_t v) { return static_cast<std::uint8_t>(v - 1) < 254; }

// ---------------------------------------------------------------------------------------------
// Capacity: hidden bits never exceed a quarter of the usable samples.

std::uint64_t HiddenBits(std::uint64_t payloadBytes) {
    return kSaltBits + 8 * (kHeaderSealedBytes + kTagBytes + payloadBytes);
}

// Does a sealed part with this many name and data bytes fit at all?
bool Fits(std::uint64_t usable, std::uint64_t payloadBytes) {
    return payloadBytes <= usable && HiddenBits(payloadBytes) <= usable / 4;
}

std::uint64_t CapacityFor(std::uint64_t usable) {
    return Fits(usable, 0) ? (usable / 4 - HiddenBits(0)) / 8 : 0;
}

// Does the walk hold the header and a body of `payloadBytes` in groups of k bits? (The salt
// lies outside the walk.)
bool CodeFits(std::uint64_t usable, std::uint64_t payloadBytes, unsigned k) {
    const std::uint64_t bodyBits = 8 * (payloadBytes + kTagBytes);
    const std::uint64_t groups = (bodyBits + k - 1) / k;
    return usable >= kSaltBits + kHeaderBits && groups <= (usable - kSaltBits - kHeaderBits) / ((1u << k) - 1);
}

// The largest code that fits; 1 (a bit per sample) always does under the capacity rule.
unsigned CodeBitsFor(std::uint64_t usable, std::uint64_t payloadBytes) {
    unsigned k = kMaxCodeBits;
    while (k > 1 && !CodeFits(usable, payloadBytes, k)) --k;
    return k;
}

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

// Counted a chunk at a time in 32 bits, which the compiler vectorises.
constexpr std::size_t kCountChunk = std::size_t{1} << 16;

std::uint32_t CountUsable(const std::uint8_t* samples, std::size_t count) {
    std::uint32_t usable = 0;
    for (std::size_t i = 0; i < count; ++i) usable += Usable(samples[i]);
    return usable;
}

std::uint64_t CountAllUsable(const std::uint8_t* samples, std::size_t count) {
    std::uint64_t usable = 0;
    for (std::size_t at = 0; at < count; at += kCountChunk)
        usable += CountUsable(samples + at, std::min(kCountChunk, count - at));
    return usable;
}

Layout ScanLayout(const std::uint8_t* samples, std::size_t count) {
    Layout layout;
    // Usable samples before each chunk, so the salt is found without a second full pass.
    std::vector<std::uint64_t> before{0};
    before.reserve(count / kCountChunk + 2);
    for (std::size_t at = 0; at < count; at += kCountChunk)
        before.push_back(before.back() + CountUsable(samples + at, std::min(kCountChunk, count - at)));
    layout.usable = before.back();
    if (!Fits(layout.usable, 0)) return layout;
    const std::uint64_t stride = layout.usable / kSaltBits;
    std::size_t chunk = 0;
    for (std::size_t b = 0; b < kSaltBits; ++b) {
        const std::uint64_t rank = stride / 2 + b * stride;
        while (before[chunk + 1] <= rank) ++chunk;
        std::uint64_t seen = before[chunk];
        std::size_t i = chunk * kCountChunk;
        for (;; ++i)
            if (Usable(samples[i]) && seen++ == rank) break;
        layout.saltAt[b] = i;
    }
    for (const std::size_t at : layout.saltAt) layout.saltHint.set(at % layout.saltHint.size());
    return layout;
}

// ---------------------------------------------------------------------------------------------
// The key's order of sample indices: a keyed bijection of [0, blocks x blockSize) made of
// Fisher-Yates shuffles, so it costs O(blocks + blockSize) to set up however little is hidden.
// Step i = q * blocks + r visits block sigma[r] at offset
//     (pageOrder[q / pageSize] * pageSize + inPage[q % pageSize] + rho[block]) mod blockSize:
// every block gets every offset once, and a small payload spreads over all blocks. There are at
// most kMaxBlocks blocks and a block stays within one page of samples for pageSize rounds, so a
// round touches few enough pages for the TLB: a fully random order over a big picture costs a
// page walk per sample. Indices past the buffer are skipped.

constexpr std::size_t kMaxBlocks = 1024;
constexpr std::size_t kPageSamples = 4096;

class SampleOrder {
public:
    SampleOrder(std::size_t count, const std::uint8_t* orderKey) : count_(count) {
        while (blockSize_ < count / kMaxBlocks + (count % kMaxBlocks != 0)) blockSize_ <<= 1;
        blocks_ = (count + blockSize_ - 1) / blockSize_;
        pageSize_ = std::min(blockSize_, kPageSamples);
        Keystream stream(orderKey, kShuffleStream);
        sigma_ = Shuffled(blocks_, stream);
        pageOrder_ = Shuffled(blockSize_ / pageSize_, stream);
        inPage_ = Shuffled(pageSize_, stream);
        rho_.resize(blocks_);
        for (auto& r : rho_) r = static_cast<std::uint32_t>(stream.Below(blockSize_));
        StartRound();
    }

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
    // Sizes are powers of two, but only known at run time: divide once a round, not per step.
    void StartRound() {
        if (q_ < blockSize_)
            roundOffset_ = std::size_t{pageOrder_[q_ / pageSize_]} * pageSize_ + inPage_[q_ % pageSize_];
    }

    static std::vector<std::uint32_t> Shuffled(std::size_t n, Keystream& stream) {
        std::vector<std::uint32_t> v(n);
        for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint32_t>(i);
        for (std::size_t i = n; i > 1; --i) std::swap(v[i - 1], v[stream.Below(i)]);
        return v;
    }

    std::size_t count_;
    std::size_t blockSize_ = 1;  // a power of two: blocks_ <= kMaxBlocks
    std::size_t blocks_ = 0;
    std::size_t pageSize_ = 1;   // a power of two dividing blockSize_
    std::vector<std::uint32_t> sigma_, pageOrder_, inPage_, rho_;
    std::size_t q_ = 0, r_ = 0;
    std::size_t roundOffset_ = 0;
};

// The usable samples that are not salt, in the key's order. The order jumps all over the
// picture, so indices are taken a batch ahead and their samples prefetched: a big picture is
// otherwise read one cache and TLB miss at a time.
class PayloadWalk {
public:
    PayloadWalk(const std::uint8_t* samples, std::size_t count, const Layout& layout, const std::uint8_t* orderKey)
        : samples_(samples), layout_(layout), order_(count, orderKey) {}

    bool Next(std::size_t& index) {
        for (;;) {
            if (next_ == filled_ && !Refill()) return false;
            index = ahead_[next_++];
            if (Usable(samples_[index]) && !layout_.IsSalt(index)) return true;
        }
    }

private:
    bool Refill() {
        filled_ = next_ = 0;
        while (filled_ < ahead_.size() && order_.Next(ahead_[filled_]))
            __builtin_prefetch(samples_ + ahead_[filled_++]);
        return filled_ > 0;
    }

    const std::uint8_t* samples_;
    const Layout& layout_;
    SampleOrder order_;
    std::array<std::size_t, 64> ahead_{};
    std::size_t filled_ = 0, next_ = 0;
};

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
// syndrome ^ message makes the syndrome the message. k = 1 is one bit per sample. In a last,
// partial group the unused syndrome bits are left as they are (the reader drops them), so every
// change carries message bits.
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

// `bytes` must hold bitCount bits, zeroed.
bool Extract(PayloadWalk& walk, const std::uint8_t* samples, std::uint8_t* bytes, std::uint64_t bitCount, unsigned k) {
    const unsigned n = (1u << k) - 1;
    for (std::uint64_t b = 0; b < bitCount; b += k) {
        unsigned syndrome = 0;
        for (unsigned j = 0; j < n; ++j) {
            std::size_t at;
            if (!walk.Next(at)) return false;
            if (samples[at] & 1u) syndrome ^= j + 1;
        }
        for (unsigned j = 0; j < k && b + j < bitCount; ++j) {
            std::uint8_t& byte = bytes[(b + j) / 8];
            byte = static_cast<std::uint8_t>(byte | ((syndrome >> j) & 1u) << ((b + j) % 8));
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// The sealed header and body.

void PackHeader(unsigned codeBits, std::uint32_t nameBytes, std::uint64_t dataBytes, std::uint8_t* out) {
    out[0] = kFormatVersion;
    out[1] = static_cast<std::uint8_t>(codeBits);
    for (unsigned b = 0; b < 4; ++b) out[2 + b] = static_cast<std::uint8_t>(nameBytes >> (8 * b));
    for (unsigned b = 0; b < 8; ++b) out[6 + b] = static_cast<std::uint8_t>(dataBytes >> (8 * b));
}

// =============================================================================================
// Format version 2.
//
// Elements: the usable samples (neither 0 nor 255), or, when every pixel is grey (R = G = B),
// the usable pixels, whose three samples always move together so grey stays grey. Embedding
// keeps the usable set, so reader and writer agree on the elements.
//
// Order: keyed shuffles under a key hashed from the passphrase alone (BLAKE2b): each element
// draws one of ceil(n / 2^16) buckets, buckets are laid end to end and shuffled within, which is
// a uniform permutation built in cache-sized pieces. Nothing lies at a place that the picture
// alone would give away.
//
//   lead: LeadElements(n) elements (an eighth, within [8 x kLeadBits, 2^16]), drawn uniformly
//         and without repeats from the usable ones by a keystream under the same key, carry the
//         16-byte random salt and the sealed header (version, flags, name, data and stored
//         lengths), kLeadBits bits, with a syndrome-trellis code in the order drawn. A reader
//         finds them without the whole order, so the key derivation runs while the order is
//         built;
//   body: all elements in the key's order (two halves of the picture, each shuffled under its
//         own key from the order key and merged in proportion, see WalkMerged) carry the
//         sealed body (name and data, zstd-compressed when that is smaller) with
//         syndrome-trellis codes over segments of kSegmentElements, every element at the same
//         rate however small the payload. The lead's elements count there as wet with a low
//         bit of 0, so the body never moves them and a reader reads them as 0.
// The salt is found with the passphrase alone but is still random per seal, so the key
// derivation keeps its strength: Argon2id runs over (passphrase, fresh salt), nothing can be
// computed ahead for a dictionary beyond the cheap order, and two seals of one carrier under one
// passphrase get unrelated keys and ciphertexts. The order key decides only which elements form
// each code; without the content key every bit read along it looks random.
//
// Costs: HILL per sample (hiding/hill_cost.h), on each channel, or on the grey plane. The code
// picks the cheapest set of changes; each change is +1 or -1 by a keyed random sign (1 only
// goes up, 254 only down).
//
// Ceiling: at most kCeilingBitsPerSample hidden bits (lead and tags included) per textured
// element, one whose cost is finite. Flat areas thus add no room, and a picture whose payload
// would fit by size but not by texture is refused as too little texture.

constexpr std::uint8_t kFormatVersion2 = 2;
constexpr int kConstraintHeight = 7;
constexpr std::size_t kSegmentElements = std::size_t{1} << 18;
constexpr std::size_t kHeader2SealedBytes = seal::kHeaderBytes + kTagBytes;
constexpr std::size_t kLeadBits = 8 * (kSaltBytes + kHeader2SealedBytes);
// Where a learned colour detector (bench/steganalysis/detector.py) stays at P_E >= 0.40 with
// room to spare; at 0.15 it reached 0.35.
constexpr double kCeilingBitsPerSample = 0.075;
constexpr char kOrderPersonal[crypto_generichash_blake2b_PERSONALBYTES + 1] = "MirelSealedOrdr";
constexpr std::uint64_t kSignSubkeyId = 3;
// The lead's draws; the keyed order's label and shuffle streams are 1 and 2.
constexpr std::uint64_t kLeadStream = 3;
// Sign streams: one per body segment from here, the lead's just below.
constexpr std::uint64_t kSignStreamBase = 16;

template <typename T>
using Buffer = BigBuffer<T>;

bool AllGrey(const std::uint8_t* samples, std::size_t count) {
    if (count % 3 != 0) return false;
    for (std::size_t i = 0; i < count; i += 3)
        if (samples[i] != samples[i + 1] || samples[i] != samples[i + 2]) return false;
    return true;
}

// Where the elements' samples are: every sample, or every pixel's first sample.
struct Elements {
    bool grey = false;
    std::size_t stride = 1;
    std::size_t count = 0;  // samples or pixels
    const std::uint8_t* at = nullptr;
    bool Usable(std::size_t e) const { return mirel::Usable(at[e * stride]); }
};

Elements ElementsOf(const std::uint8_t* samples, std::size_t count) {
    Elements elements;
    elements.grey = count > 0 && AllGrey(samples, count);
    elements.stride = elements.grey ? 3 : 1;
    elements.count = count / elements.stride;
    elements.at = samples;
    return elements;
}

std::uint64_t CountAllUsable(const Elements& elements) {
    if (elements.stride == 1) return CountAllUsable(elements.at, elements.count);
    std::uint64_t usable = 0;
    for (std::size_t e = 0; e < elements.count; ++e) usable += elements.Usable(e);
    return usable;
}

void OrderKey(const Passphrase& passphrase, std::uint8_t* key) {
    static const std::uint8_t kNoSalt[crypto_generichash_blake2b_SALTBYTES] = {};
    crypto_generichash_blake2b_salt_personal(key, kKeyBytes, reinterpret_cast<const unsigned char*>(passphrase.Data()),
                                             passphrase.Size(), nullptr, 0, kNoSalt,
                                             reinterpret_cast<const unsigned char*>(kOrderPersonal));
}

// The lead's elements in the order drawn, and a bit per element that marks them. The caller
// makes sure there are at least `lead` usable elements.
struct LeadPlaces {
    std::vector<std::uint32_t> elements;
    std::vector<std::uint64_t> taken;
    bool Taken(std::size_t e) const { return (taken[e / 64] >> (e % 64)) & 1u; }
};

LeadPlaces DrawLead(const Elements& elements, std::size_t lead, const std::uint8_t* orderKey) {
    LeadPlaces places;
    places.elements.reserve(lead);
    places.taken.assign(elements.count / 64 + 1, 0);
    Keystream draws(orderKey, kLeadStream);
    while (places.elements.size() < lead) {
        const auto e = static_cast<std::size_t>(draws.Below(elements.count));
        if (!elements.Usable(e) || places.Taken(e)) continue;
        places.taken[e / 64] |= std::uint64_t{1} << (e % 64);
        places.elements.push_back(static_cast<std::uint32_t>(e));
    }
    return places;
}

// The body's order comes in two parts: the first and the second half of the elements (by
// index), each in the order of its own key, so both are built at once. WalkMerged lays them
// together in proportion: position j of the order is part 0's next element exactly when
// floor((j + 1) n0 / n) > floor(j n0 / n), so every stretch of the order holds both halves'
// elements in the shares of the whole, and a flat half cannot starve a segment's code.
constexpr std::size_t kOrderParts = 2;
constexpr char kPartContext[crypto_kdf_CONTEXTBYTES + 1] = "MirelPrt";

struct OrderPart {
    Elements elements;
    std::size_t first = 0;  // the element index of the part's element 0
    std::uint8_t key[kKeyBytes] = {};
    ~OrderPart() { sodium_memzero(key, sizeof key); }
};

void SplitOrder(const Elements& elements, const std::uint8_t* orderKey, std::array<OrderPart, kOrderParts>& parts) {
    for (std::size_t p = 0; p < kOrderParts; ++p) {
        OrderPart& part = parts[p];
        part.first = elements.count * p / kOrderParts;
        part.elements = elements;
        part.elements.at = elements.at + part.first * elements.stride;
        part.elements.count = elements.count * (p + 1) / kOrderParts - part.first;
        crypto_kdf_derive_from_key(part.key, sizeof part.key, p + 1, kPartContext, orderKey);
    }
}

// Calls visit(part, index) for positions begin .. begin + count - 1 of an order of n elements,
// n0 of them from part 0. The counters stay in registers: this runs once per element.
template <typename Visit>
void WalkMerged(std::uint64_t n0, std::uint64_t n, std::uint64_t begin, std::uint64_t count, Visit visit) {
    const unsigned __int128 before = static_cast<unsigned __int128>(begin) * n0;
    std::uint64_t index0 = static_cast<std::uint64_t>(before / n), carry = static_cast<std::uint64_t>(before % n);
    std::uint64_t index1 = begin - index0;
    for (std::uint64_t k = 0; k < count; ++k) {
        const bool first = carry + n0 >= n;
        carry = carry + n0 - (first ? n : 0);
        visit(first ? 0u : 1u, first ? index0 : index1);
        index0 += first, index1 += !first;
    }
}

// The lead takes an eighth of the elements, at least enough for a rate of 1/8 and at most 2^16.
// It scales with the picture so that it holds a share of the textured elements, whatever the
// key: see StoredFits.
std::size_t LeadElements(std::uint64_t usable) {
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(usable / 8, 8 * kLeadBits, std::uint64_t{1} << 16));
}

// Textured elements the lead needs in expectation: its bits at 0.15 per textured element. Its
// few hundred bits at twice the body's ceiling are lost among elements spread by the key, and
// the code itself copes with rates far higher, so chance shortfalls stay harmless.
constexpr std::uint64_t kLeadTextured = (kLeadBits * 20 + 2) / 3;  // kLeadBits / 0.15, rounded up

// Does a stored body of `stored` bytes fit: at most kCeilingBitsPerSample hidden bits (lead and
// tag included) per textured element; enough elements for the lead and a body code; and enough
// textured elements, expected over all keys, among the lead's (the lead is a fixed share of the
// elements, and the order a uniform shuffle).
bool StoredFits(std::uint64_t textured, std::uint64_t usable, std::uint64_t stored) {
    const auto bits = static_cast<std::uint64_t>(std::floor(kCeilingBitsPerSample * static_cast<double>(textured)));
    const std::uint64_t lead = LeadElements(usable);
    return usable >= 2 * lead && textured * lead >= kLeadTextured * usable && stored <= bits / 8 &&
           kLeadBits + 8 * (kTagBytes + stored) <= bits;
}

// The largest stored body that fits; 0 also when even an empty one does not (StoredFits tells).
std::uint64_t StoredRoom(std::uint64_t textured, std::uint64_t usable) {
    if (!StoredFits(textured, usable, 0)) return 0;
    const auto bits = static_cast<std::uint64_t>(std::floor(kCeilingBitsPerSample * static_cast<double>(textured)));
    return (bits - kLeadBits) / 8 - kTagBytes;
}

struct Room2 {
    Elements elements;
    std::uint64_t usable = 0, textured = 0;
    // Half floats, a plane per channel (one when grey), each written in one stream by its
    // channel's task: interleaved, every task would pass over every cache line.
    std::size_t pixels = 0;
    Buffer<std::uint16_t> costs;
    void Size(std::size_t pixelCount) {
        pixels = pixelCount;
        costs.resize((elements.grey ? 1 : 3) * pixels);
    }
    // The cost of the sample at `at` (of a pixel's first sample when grey).
    std::uint16_t CostAt(std::size_t at) const { return costs[at % 3 * pixels + at / 3]; }
};

// HILL on each channel (or the grey plane) as steps for RunSteps, the channels being
// independent; each step then counts its channel's usable and textured elements while they are
// still in cache, and calls `then` (when given). CountInto is for after RunSteps.
class RoomTasks {
public:
    RoomTasks(const std::uint8_t* samples, std::uint32_t width, std::uint32_t height, Room2& room,
              std::vector<Step>& steps, std::function<void()> then = {})
        : planes_(room.elements.grey ? 1u : 3u) {
        for (unsigned c = 0; c < planes_; ++c)
            steps.push_back({[=, this, &room] {
                std::uint16_t* costs = room.costs.data() + c * room.pixels;
                HillCostsHalf(samples + c, width, height, 3, costs);
                std::uint64_t usable = 0, textured = 0;
                for (std::size_t p = 0; p < room.pixels; ++p) {
                    const bool u = Usable(samples[3 * p + c]);
                    usable += u;
                    textured += u & half::Finite(costs[p]);
                }
                counts_[c] = {usable, textured};
                if (then) then();
            }});
    }
    unsigned Planes() const { return planes_; }
    void CountInto(Room2& room) const {
        room.usable = room.textured = 0;
        for (const auto& [usable, textured] : counts_) room.usable += usable, room.textured += textured;
    }

private:
    unsigned planes_;
    std::array<std::pair<std::uint64_t, std::uint64_t>, 3> counts_{};
};

std::vector<KeyedOrder<Elements>> PartOrders(const std::array<OrderPart, kOrderParts>& parts) {
    std::vector<KeyedOrder<Elements>> orders;
    for (const OrderPart& part : parts) orders.emplace_back(part.elements, part.key);
    return orders;
}

Room2 MeasureRoom(const std::uint8_t* samples, std::uint32_t width, std::uint32_t height) {
    Room2 room;
    const std::size_t count = std::size_t{width} * height * 3;
    room.elements = ElementsOf(samples, count);
    room.Size(count / 3);
    std::vector<Step> steps;
    const RoomTasks roomTasks(samples, width, height, room, steps);
    RunSteps(steps, WorkerThreads());
    roomTasks.CountInto(room);
    return room;
}

// Moves element e's samples one step so its low bit flips.
void FlipElement(const Elements& elements, std::uint8_t* samples, std::size_t e, Keystream& signs) {
    std::uint8_t* at = samples + e * elements.stride;
    FlipLowBit(at[0], signs);
    if (elements.grey) at[1] = at[2] = at[0];
}

// Reads the sealed header of version 2: the salt, then the header under the derived keys. False
// when it is not there under this passphrase (the caller tries version 1).
struct Lead2 {
    std::uint8_t salt[kSaltBytes] = {};
    std::uint8_t sealedHeader[kHeader2SealedBytes] = {};
};

OpenStatus OpenV2(const std::uint8_t* samples, std::size_t count, const Passphrase& passphrase,
                  const SealedKdfCost& cost, SealedContents& out, bool& tryVersion1) {
    tryVersion1 = true;
    if (count > UINT32_MAX) return OpenStatus::NotFound;
    const Elements elements = ElementsOf(samples, count);
    const std::uint64_t n = CountAllUsable(elements);
    if (!StoredFits(n, n, 0)) return OpenStatus::NotFound;
    std::uint8_t orderKey[kKeyBytes];
    OrderKey(passphrase, orderKey);
    const LeadPlaces leadPlaces = DrawLead(elements, LeadElements(n), orderKey);
    std::vector<std::uint8_t> leadCover(leadPlaces.elements.size()), leadBits;
    for (std::size_t k = 0; k < leadPlaces.elements.size(); ++k)
        leadCover[k] = elements.at[std::size_t{leadPlaces.elements[k]} * elements.stride] & 1u;
    stc::Extract(leadCover, kLeadBits, kConstraintHeight, leadBits);
    Lead2 lead;
    std::uint8_t leadBytes[kLeadBits / 8] = {};
    FromBits(leadBits, leadBytes);
    std::memcpy(lead.salt, leadBytes, kSaltBytes);
    std::memcpy(lead.sealedHeader, leadBytes + kSaltBytes, kHeader2SealedBytes);

    // The body's order does not need the keys: its parts are built while they are derived.
    Keys keys;
    bool derived = false;
    std::array<Buffer<std::uint8_t>, kOrderParts> partBits;
    {
        // In small steps that the threads take in turn, the derivation first and alone: the
        // order takes longer than the derivation, and the thread done with the derivation
        // shares the rest.
        std::array<OrderPart, kOrderParts> parts;
        SplitOrder(elements, orderKey, parts);
        OrderSteps<Elements, std::uint8_t> orderSteps(PartOrders(parts));
        std::vector<Step> steps;
        steps.push_back({[&] { derived = DeriveKeys(passphrase, lead.salt, cost, keys); }});
        orderSteps.AddTo(steps, 0, [&](std::size_t p) {
            // Plain copies: the records are bytes, which may alias anything a reference reaches.
            const std::uint64_t* taken = leadPlaces.taken.data();
            const std::uint8_t* at = elements.at;
            const std::size_t first = parts[p].first, stride = elements.stride;
            return [=](std::size_t local) {
                const std::size_t e = first + local;
                const bool inLead = (taken[e / 64] >> (e % 64)) & 1u;
                return static_cast<std::uint8_t>(at[e * stride] & !inLead);
            };
        });
        RunSteps(steps, WorkerThreads());
        for (std::size_t p = 0; p < kOrderParts; ++p) partBits[p] = orderSteps.Take(p);
    }
    sodium_memzero(orderKey, sizeof orderKey);
    if (!derived) return OpenStatus::OutOfMemory;
    if (partBits[0].size() + partBits[1].size() != n) return OpenStatus::NotFound;
    std::uint8_t packed[seal::kHeaderBytes];
    if (!Decrypt(lead.sealedHeader, kHeader2SealedBytes, nullptr, 0, kHeaderNonce, keys, packed)) return OpenStatus::NotFound;
    const seal::Header header = seal::UnpackHeader(packed);
    if (header.version != kFormatVersion2) return OpenStatus::NotFound;
    // Authentic: a version 2 picture, whatever follows.
    tryVersion1 = false;
    // The writer's rules, checked before anything is allocated.
    if (!seal::HeaderConsistent(header) || !StoredFits(n, n, header.storedBytes)) return OpenStatus::NotFound;

    // The body's segments as ExtractFromSegments reads them, each gathered from the parts along
    // the merged order, on all threads.
    const std::size_t bodyBits = 8 * (header.storedBytes + kTagBytes);
    const std::size_t segments = stc::SegmentCount(n, kSegmentElements);
    std::vector<std::vector<std::uint8_t>> found(segments);
    {
        std::atomic<std::size_t> next{0};
        const auto work = [&] {
            std::vector<std::uint8_t> cover;
            for (std::size_t s; (s = next++) < segments;) {
                const stc::Segment part = stc::SegmentAt(n, bodyBits, kSegmentElements, s);
                if (part.messageEnd == part.messageBegin) continue;
                cover.resize(part.coverEnd - part.coverBegin);
                const std::uint8_t* parts[] = {partBits[0].data(), partBits[1].data()};
                std::uint8_t* bit = cover.data();
                WalkMerged(partBits[0].size(), n, part.coverBegin, cover.size(),
                           [&](unsigned from, std::uint64_t index) { *bit++ = parts[from][index]; });
                stc::Extract(cover, part.messageEnd - part.messageBegin, kConstraintHeight, found[s]);
            }
        };
        RunOnThreads(WorkerThreads(), work);
    }
    partBits = {};
    std::vector<std::uint8_t> extracted;
    extracted.reserve(bodyBits);
    for (auto& part : found) extracted.insert(extracted.end(), part.begin(), part.end()), part = {};
    if (extracted.size() != bodyBits) return OpenStatus::NotFound;
    std::vector<std::uint8_t> sealedBody(header.storedBytes + kTagBytes), stored(header.storedBytes);
    FromBits(extracted, sealedBody.data());
    if (!Decrypt(sealedBody.data(), sealedBody.size(), lead.sealedHeader, kHeader2SealedBytes, kBodyNonce, keys,
                 stored.data()) ||
        !seal::Unstore(stored, header, out))
        return OpenStatus::NotFound;
    return OpenStatus::Ok;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

std::optional<Passphrase> Passphrase::From(std::string_view text) {
    if (text.empty() || !SodiumReady()) return std::nullopt;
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

std::uint64_t SealedCapacityV1(const std::uint8_t* samples, std::size_t count) {
    return CapacityFor(CountAllUsable(samples, count));
}

SealedRoomInfo MeasureSealedRoom(const std::uint8_t* samples, std::uint32_t width, std::uint32_t height) {
    SealedRoomInfo info;
    const std::uint64_t count = std::uint64_t{width} * height * 3;
    if (count == 0 || count > UINT32_MAX) return info;
    try {
        const Room2 room = MeasureRoom(samples, width, height);
        info.bytes = StoredRoom(room.textured, room.usable);
        info.bytesIfTextured = StoredRoom(room.usable, room.usable);
        info.grey = room.elements.grey;
    } catch (const std::bad_alloc&) {
        info = {};
    }
    return info;
}

std::uint64_t SealedCapacity(const std::uint8_t* samples, std::uint32_t width, std::uint32_t height) {
    return MeasureSealedRoom(samples, width, height).bytes;
}

std::uint64_t SealedStoredSize(std::string_view storedName, const std::uint8_t* data, std::size_t size) {
    bool compressed = false;
    try {
        return StoredForm(storedName, data, size, compressed).size();
    } catch (const std::bad_alloc&) {
        return storedName.size() + size;
    }
}

SealStatus Seal(std::uint8_t* samples, std::uint32_t width, std::uint32_t height, const Passphrase& passphrase,
                std::string_view storedName, const std::uint8_t* data, std::size_t size) {
    return SealWithCost(samples, width, height, passphrase, storedName, data, size, kSealedKdfCost);
}

OpenStatus Open(const std::uint8_t* samples, std::size_t count, const Passphrase& passphrase, SealedContents& out) {
    return OpenWithCost(samples, count, passphrase, out, kSealedKdfCost);
}

SealStatus SealWithCost(std::uint8_t* samples, std::uint32_t width, std::uint32_t height, const Passphrase& passphrase,
                        std::string_view storedName, const std::uint8_t* data, std::size_t size,
                        const SealedKdfCost& cost) {
    if (!SodiumReady() || passphrase.Empty()) return SealStatus::Failed;
    const std::uint64_t count = std::uint64_t{width} * height * 3;
    if (count == 0 || count > UINT32_MAX || storedName.size() > UINT32_MAX) return SealStatus::TooBig;
    try {
        Room2 room;
        room.elements = ElementsOf(samples, count);
        const Elements& elements = room.elements;
        bool compressed = false;
        std::vector<std::uint8_t> stored = StoredForm(storedName, data, size, compressed);
        room.usable = CountAllUsable(elements);
        if (!StoredFits(room.usable, room.usable, stored.size())) return SealStatus::TooBig;

        // The key derivation needs neither the costs nor the order, and the order's records
        // need the costs: the derivation runs beside the costs and the order.
        std::uint8_t lead[kLeadBits / 8];
        randombytes_buf(lead, kSaltBytes);
        Keys keys;
        bool derived = false;
        room.Size(count / 3);
        // The element (in two halves, so a record takes six bytes) and its cost as a half
        // float with the element's low bit as the sign (costs are >= 0); the lead's elements
        // are wet with a low bit of 0.
        struct Slot {
            std::uint16_t cost, elementLow, elementHigh;
            std::uint32_t Element() const { return elementLow | std::uint32_t{elementHigh} << 16; }
        };
        const auto slot = [](std::size_t e, std::uint16_t halfCost) {
            return Slot{halfCost, static_cast<std::uint16_t>(e), static_cast<std::uint16_t>(e >> 16)};
        };
        const std::size_t n = room.usable;
        std::array<OrderPart, kOrderParts> parts;
        std::uint8_t orderKey[kKeyBytes];
        OrderKey(passphrase, orderKey);
        SplitOrder(elements, orderKey, parts);
        OrderSteps<Elements, Slot> orderSteps(PartOrders(parts));
        LeadPlaces leadPlaces;
        {
            // Steps that the threads take in turn: the derivation first, alone, for it is the
            // longest; then the costs and the lead's places, and what of the order needs no
            // costs; then the records laid out and shuffled in small steps, which a thread done
            // with the rest shares.
            std::vector<Step> steps;
            steps.push_back({[&] { derived = DeriveKeys(passphrase, lead, cost, keys); }});
            const RoomTasks roomTasks(samples, width, height, room, steps, [&] { orderSteps.Ready(); });
            steps.push_back({[&] { leadPlaces = DrawLead(elements, LeadElements(n), orderKey), orderSteps.Ready(); }});
            orderSteps.AddTo(steps, roomTasks.Planes() + 1, [&](std::size_t p) {
                const std::uint64_t* taken = leadPlaces.taken.data();
                const std::uint16_t* costs = room.costs.data();
                const std::size_t pixels = room.pixels, first = parts[p].first, stride = elements.stride;
                return [=](std::size_t local) {
                    const std::size_t e = first + local, at = e * stride;
                    if ((taken[e / 64] >> (e % 64)) & 1u) return slot(e, half::kInfinity);
                    const std::uint16_t own = costs[at % 3 * pixels + at / 3];
                    return slot(e, static_cast<std::uint16_t>(own | (samples[at] & 1u) << 15));
                };
            });
            RunSteps(steps, WorkerThreads());
            roomTasks.CountInto(room);
        }
        std::array<Buffer<Slot>, kOrderParts> order = {orderSteps.Take(0), orderSteps.Take(1)};
        sodium_memzero(orderKey, sizeof orderKey);
        if (!StoredFits(room.textured, room.usable, stored.size())) return SealStatus::TooLittleTexture;

        std::vector<std::uint8_t> leadCover(leadPlaces.elements.size());
        std::vector<float> leadCosts(leadPlaces.elements.size());
        for (std::size_t k = 0; k < leadPlaces.elements.size(); ++k) {
            const std::size_t at = std::size_t{leadPlaces.elements[k]} * elements.stride;
            leadCover[k] = samples[at] & 1u;
            leadCosts[k] = half::ToFloat(room.CostAt(at));
        }

        room.costs = {};
        if (!derived) return SealStatus::OutOfMemory;
        if (order[0].size() + order[1].size() != n) return SealStatus::Failed;

        std::uint8_t signKey[kKeyBytes];
        seal::DeriveSubkey(keys, kSignSubkeyId, kKdfContext, signKey);

        std::uint8_t header[seal::kHeaderBytes];
        seal::PackHeader({kFormatVersion2, compressed ? seal::kFlagCompressed : std::uint8_t{0},
                          static_cast<std::uint32_t>(storedName.size()), size, stored.size()},
                         header);
        std::uint8_t* sealedHeader = lead + kSaltBytes;
        Encrypt(header, sizeof header, nullptr, 0, kHeaderNonce, keys, sealedHeader);
        std::vector<std::uint8_t> sealedBody(stored.size() + kTagBytes);
        Encrypt(stored.data(), stored.size(), sealedHeader, kHeader2SealedBytes, kBodyNonce, keys, sealedBody.data());
        sodium_memzero(stored.data(), stored.size());

        // Which elements flip, decided in full before the first sample changes: each code's
        // changes, in the key's order.
        const auto gather = [&](std::size_t begin, std::size_t end, std::vector<std::uint8_t>& bits,
                                std::vector<std::uint16_t>& halfCosts, std::vector<float>& costs,
                                std::vector<std::uint32_t>& elementsOf) {
            bits.resize(end - begin), halfCosts.resize(end - begin), costs.resize(end - begin);
            elementsOf.resize(end - begin);
            const Slot* halves[] = {order[0].data(), order[1].data()};
            std::size_t j = 0;
            WalkMerged(order[0].size(), n, begin, end - begin, [&](unsigned part, std::uint64_t index) {
                const Slot& record = halves[part][index];
                bits[j] = record.cost >> 15;
                halfCosts[j] = record.cost & 0x7FFF;
                elementsOf[j++] = record.Element();
            });
            half::ToFloats(halfCosts.data(), costs.data(), costs.size());
        };
        // Per worker: the segment's cover bits, costs and elements, and its stego bits.
        struct Scratch {
            std::vector<std::uint8_t> bits, stego;
            std::vector<std::uint16_t> halfCosts;
            std::vector<float> costs;
            std::vector<std::uint32_t> elementsOf;
        };
        const auto embed = [&](std::size_t begin, std::size_t end, std::span<const std::uint8_t> message,
                               Scratch& scratch, std::vector<std::uint32_t>& changed) {
            auto& [bits, stego, halfCosts, costs, elementsOf] = scratch;
            gather(begin, end, bits, halfCosts, costs, elementsOf);
            if (!stc::Embed(bits, costs, message, kConstraintHeight, stego)) return false;
            for (std::size_t j = 0; j < end - begin; ++j)
                if (stego[j] != bits[j]) changed.push_back(elementsOf[j]);
            return true;
        };
        const std::vector<std::uint8_t> bodyBits = ToBits(sealedBody.data(), sealedBody.size());
        const std::size_t bodyElements = n;
        const std::size_t segments = stc::SegmentCount(bodyElements, kSegmentElements);
        // Part 0 is the lead's changes, part s + 1 segment s's.
        std::vector<std::vector<std::uint32_t>> changes(segments + 1);
        {
            std::vector<std::uint8_t> stego;
            if (!stc::Embed(leadCover, leadCosts, ToBits(lead, sizeof lead), kConstraintHeight, stego))
                return SealStatus::TooLittleTexture;
            for (std::size_t k = 0; k < stego.size(); ++k)
                if (stego[k] != leadCover[k]) changes[0].push_back(leadPlaces.elements[k]);
        }
        std::atomic<std::size_t> next{0};
        std::atomic<bool> failed{false};
        const auto work = [&] {
            Scratch scratch;
            for (std::size_t s; !failed && (s = next++) < segments;) {
                const stc::Segment part = stc::SegmentAt(bodyElements, bodyBits.size(), kSegmentElements, s);
                if (!embed(part.coverBegin, part.coverEnd,
                           std::span(bodyBits).subspan(part.messageBegin, part.messageEnd - part.messageBegin), scratch,
                           changes[s + 1]))
                    failed = true;
            }
        };
        RunOnThreads(static_cast<unsigned>(std::min<std::size_t>(WorkerThreads(), segments)), work);
        if (failed) return SealStatus::TooLittleTexture;
        order = {};

        // A colour picture must not come out all grey: the reader would take it for a grey one.
        std::vector<std::uint32_t> changed;  // in the key's order, which the signs follow
        {
            std::size_t total = 0;
            for (const auto& part : changes) total += part.size();
            changed.reserve(total);
            for (auto& part : changes) changed.insert(changed.end(), part.begin(), part.end()), part = {};
        }
        std::vector<std::pair<std::size_t, std::uint8_t>> before;
        if (!elements.grey) before.reserve(changed.size());
        Keystream signs(signKey, kSignStreamBase);
        sodium_memzero(signKey, sizeof signKey);
        // The changes land all over the picture: each sample is fetched a few changes ahead.
        constexpr std::size_t kAhead = 16;
        for (std::size_t k = 0; k < changed.size(); ++k) {
            if (k + kAhead < changed.size()) __builtin_prefetch(samples + std::size_t{changed[k + kAhead]} * elements.stride, 1);
            const std::size_t at = std::size_t{changed[k]} * elements.stride;
            if (!elements.grey) before.emplace_back(at, samples[at]);
            FlipElement(elements, samples, changed[k], signs);
        }
        if (!elements.grey && AllGrey(samples, count)) {
            for (const auto& [at, value] : before) samples[at] = value;
            return SealStatus::TooLittleTexture;
        }
        return SealStatus::Ok;
    } catch (const std::bad_alloc&) {
        return SealStatus::OutOfMemory;
    }
}

static OpenStatus OpenV1(const std::uint8_t* samples, std::size_t count, const Passphrase& passphrase,
                         SealedContents& out, const SealedKdfCost& cost);

OpenStatus OpenWithCost(const std::uint8_t* samples, std::size_t count, const Passphrase& passphrase,
                        SealedContents& out, const SealedKdfCost& cost) {
    if (!SodiumReady()) return OpenStatus::Failed;
    if (passphrase.Empty()) return OpenStatus::NotFound;
    try {
        bool tryVersion1 = true;
        const OpenStatus status = OpenV2(samples, count, passphrase, cost, out, tryVersion1);
        if (!tryVersion1 || status != OpenStatus::NotFound) return status;
    } catch (const std::bad_alloc&) {
        return OpenStatus::OutOfMemory;
    }
    return OpenV1(samples, count, passphrase, out, cost);
}

SealStatus SealV1WithCost(std::uint8_t* samples, std::size_t count, const Passphrase& passphrase,
                        std::string_view storedName, const std::uint8_t* data, std::size_t size,
                        const SealedKdfCost& cost) {
    if (!SodiumReady() || passphrase.Empty()) return SealStatus::Failed;
    try {
        const Layout layout = ScanLayout(samples, count);
        const std::uint64_t capacity = CapacityFor(layout.usable);
        if (!Fits(layout.usable, 0) || storedName.size() > capacity || size > capacity - storedName.size() ||
            storedName.size() > UINT32_MAX)
            return SealStatus::TooBig;
        const std::size_t payload = storedName.size() + size;

        std::uint8_t salt[kSaltBytes];
        randombytes_buf(salt, sizeof salt);
        Keys keys;
        if (!DeriveKeys(passphrase, salt, cost, keys)) return SealStatus::OutOfMemory;

        // Everything that can fail comes before the first sample changes.
        const unsigned codeBits = CodeBitsFor(layout.usable, payload);
        std::vector<std::uint8_t> sealed(kHeaderSealedBytes + payload + kTagBytes);
        std::uint8_t header[kHeaderPlainBytes];
        PackHeader(codeBits, static_cast<std::uint32_t>(storedName.size()), size, header);
        Encrypt(header, sizeof header, nullptr, 0, kHeaderNonce, keys, sealed.data());
        {
            std::vector<std::uint8_t> plain(payload);
            std::copy(storedName.begin(), storedName.end(), plain.begin());
            if (size) std::memcpy(plain.data() + storedName.size(), data, size);
            Encrypt(plain.data(), plain.size(), sealed.data(), kHeaderSealedBytes, kBodyNonce, keys,
                    sealed.data() + kHeaderSealedBytes);
            sodium_memzero(plain.data(), plain.size());
        }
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

static OpenStatus OpenV1(const std::uint8_t* samples, std::size_t count, const Passphrase& passphrase,
                         SealedContents& out, const SealedKdfCost& cost) {
    if (!SodiumReady()) return OpenStatus::Failed;
    if (passphrase.Empty()) return OpenStatus::NotFound;
    try {
        const Layout layout = ScanLayout(samples, count);
        const std::uint64_t capacity = CapacityFor(layout.usable);
        if (!Fits(layout.usable, 0)) return OpenStatus::NotFound;

        std::uint8_t salt[kSaltBytes] = {};
        for (std::size_t b = 0; b < kSaltBits; ++b)
            salt[b / 8] = static_cast<std::uint8_t>(salt[b / 8] | (samples[layout.saltAt[b]] & 1u) << (b % 8));
        Keys keys;
        if (!DeriveKeys(passphrase, salt, cost, keys)) return OpenStatus::OutOfMemory;

        PayloadWalk walk(samples, count, layout, keys.order());
        std::uint8_t sealedHeader[kHeaderSealedBytes] = {}, header[kHeaderPlainBytes];
        if (!Extract(walk, samples, sealedHeader, kHeaderBits, 1) ||
            !Decrypt(sealedHeader, sizeof sealedHeader, nullptr, 0, kHeaderNonce, keys, header) ||
            header[0] != kFormatVersion)
            return OpenStatus::NotFound;
        std::uint64_t nameBytes = 0, dataBytes = 0;
        const unsigned codeBits = header[1];
        for (unsigned b = 0; b < 4; ++b) nameBytes |= std::uint64_t{header[2 + b]} << (8 * b);
        for (unsigned b = 0; b < 8; ++b) dataBytes |= std::uint64_t{header[6 + b]} << (8 * b);
        // An authentic header still passes the encoder's rules before anything is allocated.
        if (nameBytes > capacity || dataBytes > capacity - nameBytes || codeBits < 1 || codeBits > kMaxCodeBits ||
            !CodeFits(layout.usable, nameBytes + dataBytes, codeBits))
            return OpenStatus::NotFound;
        const std::size_t payload = nameBytes + dataBytes;

        std::vector<std::uint8_t> sealedBody(payload + kTagBytes), plain(payload);
        if (!Extract(walk, samples, sealedBody.data(), 8 * sealedBody.size(), codeBits) ||
            !Decrypt(sealedBody.data(), sealedBody.size(), sealedHeader, sizeof sealedHeader, kBodyNonce, keys,
                     plain.data()))
            return OpenStatus::NotFound;
        SealedContents found;
        found.storedName.assign(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(nameBytes));
        found.data.assign(plain.begin() + static_cast<std::ptrdiff_t>(nameBytes), plain.end());
        sodium_memzero(plain.data(), plain.size());
        out = std::move(found);
        return OpenStatus::Ok;
    } catch (const std::bad_alloc&) {
        return OpenStatus::OutOfMemory;
    }
}

bool DeriveSealedKeyOnce(const Passphrase& passphrase, const SealedKdfCost& cost) {
    if (!SodiumReady() || passphrase.Empty()) return false;
    try {
        const std::uint8_t salt[kSaltBytes] = {};
        Keys keys;
        return DeriveKeys(passphrase, salt, cost, keys);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace mirel
