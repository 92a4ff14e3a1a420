// Mirel Sealed in JPEG coefficients.
//
// The cover is every AC coefficient of every real block (MCU padding excluded) of every
// component, in an order only the key decides; DC terms never change. What the cover carries:
//   part A, the first LengthA() elements of the order: a 16-byte random nonce and the sealed
//     header (version, flags, name length, data length), by one syndrome-trellis code;
//   part B, the rest: the sealed name and data, by syndrome-trellis codes over segments.
// Both parts are embedded at minimum cost, each change +1 or -1 (the parity of a coefficient is
// its hidden bit), so a coefficient moves by at most 1.
//
// The Argon2id salt: a BLAKE2b hash of what embedding never touches and lossless rewrites keep
// (size, components, sampling, quantisation tables, every DC coefficient). It is unique to the
// carrier like a stored random salt, so precomputation over many pictures gains nothing; it needs
// no fixed place in the picture, so nothing marks a sealed file. Sealing one carrier twice under
// one passphrase gives the same master key, but each seal draws a fresh random nonce from which
// its content key comes, so no key and nonce pair of the AEAD is ever used twice.
//
// Costs: UERD (Guo, Ni, Su, Tang, Shi, "Using Statistical Image Model for JPEG Steganography:
// Uniform Embedding Revisited", IEEE TIFS 10(12), 2015): rho = q(mode) / (D(block) + 0.25 *
// sum of D over the 8 neighbouring blocks), D being the block's sum of |coefficient| x q over its
// AC modes. It is chosen over J-UNIWARD because it needs no pixel decode nor wavelet filtering:
// on a 24 MP photo it is a single pass over the coefficients, which keeps encoding within a few
// lossless rewrites' time, while J-UNIWARD costs tens of seconds there; their detectability at
// small payloads is close. With side information (a carrier compressed here) each cost is
// scaled by 1 - 2|e| for the rounding error e, and each change goes toward the unrounded value
// (Denemark, Fridrich: "Side-informed steganography with additive distortion", WIFS 2015).
#include "hiding/sealed_jpeg.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>
#include <thread>

#include "hiding/stc.h"
#include "seal_core.h"

namespace mirel {

namespace {

using vexaro::JpegCoefficients;
using vexaro::JpegComponent;
using vexaro::kJpegBlockSize;

using seal::Keys;
using seal::Keystream;
using seal::kKeyBytes;
using seal::kSaltBytes;
using seal::kTagBytes;
using seal::Decrypt;
using seal::Encrypt;
using seal::FromBits;
using seal::SodiumReady;
using seal::StoredForm;
using seal::ToBits;

constexpr std::uint8_t kFormatVersion = 2;
constexpr std::size_t kNonceBytes = 16;
// The header of the pixel form's version 2.
constexpr std::size_t kHeaderSealedBytes = seal::kHeaderBytes + kTagBytes;
constexpr std::size_t kPartABits = 8 * (kNonceBytes + kHeaderSealedBytes);
// Part A spends this many cover elements per hidden bit (at most a quarter of the cover): about
// the density of a body at the ceiling, so the header is no easier to find than the rest.
constexpr std::size_t kPartASpread = 32;
constexpr int kAcPerBlock = kJpegBlockSize - 1;
// Syndrome-trellis codes: 2^7 states, segments of 2^20 elements (16 MiB of paths each).
constexpr int kConstraintHeight = 7;
constexpr std::size_t kSegmentLength = std::size_t{1} << 20;
// Baseline Huffman coding holds AC magnitudes up to 1023.
constexpr int kMaxAc = 1023;

constexpr char kKdfContext[crypto_kdf_CONTEXTBYTES + 1] = "MirelJpg";
constexpr std::uint64_t kShuffleStream = 1;
constexpr std::uint64_t kSignStream = 2;
constexpr std::uint8_t kHeaderNonce = 1;
constexpr std::uint8_t kBodyNonce = 2;

// The cover. Slot 64 b + m is mode m (natural order) of block b, blocks counted over the
// components in turn; the slots of DC terms (m = 0) are no cover elements.

struct Cover {
    std::array<std::size_t, 5> firstBlock{};  // of each component; firstBlock[components] = all blocks
    std::size_t components = 0;
    std::size_t Blocks() const { return firstBlock[components]; }
    std::size_t Total() const { return Blocks() * kAcPerBlock; }
    std::size_t Slots() const { return Blocks() * kJpegBlockSize; }
};

Cover CoverOf(const JpegCoefficients& image) {
    Cover cover;
    cover.components = std::min<std::size_t>(image.components.size(), 4);
    for (std::size_t c = 0; c < cover.components; ++c)
        cover.firstBlock[c + 1] = cover.firstBlock[c] + image.components[c].BlockCount();
    return cover;
}

struct Place {
    std::size_t component, block;  // the block within its component
    int mode;                      // 1..63
};

Place Locate(const Cover& cover, std::size_t slot) {
    const std::size_t global = slot / kJpegBlockSize;
    std::size_t c = 0;
    while (global >= cover.firstBlock[c + 1]) ++c;
    return {c, global - cover.firstBlock[c], static_cast<int>(slot % kJpegBlockSize)};
}

std::uint64_t CountNonZeroAc(const JpegCoefficients& image) {
    std::uint64_t count = 0;
    for (const JpegComponent& comp : image.components)
        for (std::size_t b = 0; b < comp.BlockCount(); ++b) {
            const std::int16_t* block = comp.Block(b);
            for (int k = 1; k < kJpegBlockSize; ++k) count += block[k] != 0;
        }
    return count;
}

std::size_t LengthA(std::size_t total) { return std::min(total / 4, kPartABits * kPartASpread); }

std::uint64_t OverheadBits() { return kPartABits + 8 * kTagBytes; }

// Payload bytes that the ceiling allows for this many non-zero AC coefficients.
std::uint64_t CapacityFor(std::uint64_t nonZeroAc, std::size_t total) {
    const auto allowed = static_cast<std::uint64_t>(static_cast<double>(nonZeroAc) * kSealedJpegMaxBpnzac);
    // Part A must hold its bits at a rate of at most a quarter.
    if (LengthA(total) < 4 * kPartABits || allowed <= OverheadBits()) return 0;
    return (allowed - OverheadBits()) / 8;
}

// ---------------------------------------------------------------------------------------------
// Keys: Argon2id over passphrase and a salt from the carrier

void HashU32(crypto_generichash_state& state, std::uint32_t value) {
    std::uint8_t bytes[4];
    for (unsigned b = 0; b < 4; ++b) bytes[b] = static_cast<std::uint8_t>(value >> (8 * b));
    crypto_generichash_update(&state, bytes, sizeof bytes);
}

void CarrierSalt(const JpegCoefficients& image, std::uint8_t* salt) {
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, kSaltBytes);
    static constexpr char kDomain[] = "Mirel sealed JPEG salt";
    crypto_generichash_update(&state, reinterpret_cast<const std::uint8_t*>(kDomain), sizeof kDomain);
    HashU32(state, image.width);
    HashU32(state, image.height);
    HashU32(state, static_cast<std::uint32_t>(image.components.size()));
    for (const JpegComponent& comp : image.components) {
        HashU32(state, static_cast<std::uint32_t>(comp.hSampling));
        HashU32(state, static_cast<std::uint32_t>(comp.vSampling));
        for (const std::uint16_t q : image.quantTables[static_cast<std::size_t>(comp.quantTable & 3)]) HashU32(state, q);
        std::vector<std::uint8_t> dc(comp.BlockCount() * 2);
        for (std::size_t b = 0; b < comp.BlockCount(); ++b) {
            const auto v = static_cast<std::uint16_t>(comp.Block(b)[0]);
            dc[2 * b] = static_cast<std::uint8_t>(v);
            dc[2 * b + 1] = static_cast<std::uint8_t>(v >> 8);
        }
        crypto_generichash_update(&state, dc.data(), dc.size());
    }
    crypto_generichash_final(&state, salt, kSaltBytes);
}

bool DeriveKeys(const Passphrase& passphrase, const std::uint8_t* salt, const SealedKdfCost& cost, Keys& keys) {
    return seal::DeriveKeys(passphrase, salt, cost, kKdfContext, keys);
}

// The key of one seal's content: the content subkey keyed hash of this seal's random nonce.
void ContentKey(const std::uint8_t* nonce, Keys& keys) {
    crypto_generichash(keys.spare(), kKeyBytes, nonce, kNonceBytes, keys.content(), kKeyBytes);
    std::memcpy(keys.content(), keys.spare(), kKeyBytes);
    sodium_memzero(keys.spare(), kKeyBytes);
}

// The key's order of the cover: the slots in the order of a keyed bijection of k-bit numbers
// (2^k >= slots), walked from 0 up, skipping numbers past the last slot and DC slots. The
// bijection is rounds of a keyed addition and a keyed odd multiplier modulo 2^k and an
// xor-shift: it spreads neighbouring slots all over the picture at a few nanoseconds a slot,
// with no table. A shuffled table of 35 million slots costs seconds of cache misses on a 24 MP
// photo. The order only needs to be unknown without the key and to spread the code: what it
// carries is sealed.
class SlotOrder {
public:
    SlotOrder(std::size_t slots, const std::uint8_t* orderKey) : slots_(slots) {
        while ((std::uint64_t{1} << bits_) < slots) ++bits_;
        mask_ = (std::uint64_t{1} << bits_) - 1;
        shift_ = std::max(1u, bits_ / 2);
        end_ = mask_ + 1;
        Keystream stream(orderKey, kShuffleStream);
        for (Round& r : rounds_) {
            r.add = (std::uint64_t{stream.Next32()} << 32 | stream.Next32()) & mask_;
            r.multiplier = ((std::uint64_t{stream.Next32()} << 32 | stream.Next32()) | 1u) & mask_;
        }
    }

    std::uint64_t Domain() const { return mask_ + 1; }

    // Walks only the numbers [from, to) of the domain.
    void Restrict(std::uint64_t from, std::uint64_t to) {
        x_ = from;
        end_ = to;
    }

    // The next cover slot, or false when every slot was given.
    bool Next(std::size_t& slot) {
        while (x_ < end_) {
            const std::uint64_t y = Map(x_++);
            if (y < slots_ && y % kJpegBlockSize != 0) {
                slot = static_cast<std::size_t>(y);
                return true;
            }
        }
        return false;
    }

    // How many cover slots the numbers [from, to) give.
    std::size_t Count(std::uint64_t from, std::uint64_t to) const {
        std::size_t count = 0;
        for (std::uint64_t x = from; x < to; ++x) {
            const std::uint64_t y = Map(x);
            count += y < slots_ && y % kJpegBlockSize != 0;
        }
        return count;
    }

private:
    std::uint64_t Map(std::uint64_t y) const {
        for (const Round& r : rounds_) {
            y = ((y + r.add) * r.multiplier) & mask_;
            y ^= y >> shift_;
        }
        return y;
    }

    struct Round {
        std::uint64_t add = 0, multiplier = 1;
    };
    std::size_t slots_;
    unsigned bits_ = 1;
    unsigned shift_ = 1;
    std::uint64_t mask_ = 1;
    std::array<Round, 4> rounds_{};
    std::uint64_t x_ = 0, end_ = 0;
};



// The order read a window ahead: each slot is handed to `touch` (which prefetches what its
// visit will read) kAhead slots before Next gives it, so the random reads overlap instead of
// waiting one cache miss at a time.
template <typename Touch>
class AheadOrder {
public:
    AheadOrder(SlotOrder& order, Touch touch) : order_(order), touch_(touch) {
        while (filled_ < kAhead && order_.Next(ring_[filled_])) touch_(ring_[filled_++]);
    }
    bool Next(std::size_t& slot) {
        if (used_ == filled_) return false;
        slot = ring_[used_ % kAhead];
        ++used_;
        std::size_t incoming;
        if (order_.Next(incoming)) {
            touch_(incoming);
            ring_[filled_ % kAhead] = incoming;
            ++filled_;
        }
        return true;
    }

private:
    static constexpr std::size_t kAhead = 64;
    SlotOrder& order_;
    Touch touch_;
    std::array<std::size_t, kAhead> ring_{};
    std::size_t filled_ = 0, used_ = 0;
};

unsigned ThreadCount() { return std::max(1u, std::min(8u, std::thread::hardware_concurrency())); }

// Calls visit(i, slot) for the cover's positions i in the key's order, on several threads: each
// takes an equal share of the bijection's domain, and a first pass counts the slots of each
// share so every thread knows its first position. makeTouch() gives each thread its prefetcher.
template <typename MakeTouch, typename Visit>
void ForEachInOrder(const SlotOrder& order, std::size_t total, MakeTouch makeTouch, Visit visit) {
    const unsigned threads = ThreadCount();
    const std::uint64_t domain = order.Domain();
    std::vector<std::uint64_t> bounds(threads + 1);
    for (unsigned t = 0; t <= threads; ++t) bounds[t] = domain / threads * t + std::min<std::uint64_t>(t, domain % threads);
    std::vector<std::size_t> first(threads + 1, 0);
    {
        std::vector<std::thread> workers;
        for (unsigned t = 1; t < threads; ++t)
            workers.emplace_back([&, t] { first[t + 1] = order.Count(bounds[t], bounds[t + 1]); });
        first[1] = order.Count(bounds[0], bounds[1]);
        for (auto& w : workers) w.join();
    }
    for (unsigned t = 1; t <= threads; ++t) first[t] += first[t - 1];
    const auto run = [&](unsigned t) {
        SlotOrder mine = order;
        mine.Restrict(bounds[t], bounds[t + 1]);
        AheadOrder ahead(mine, makeTouch());
        std::size_t slot;
        for (std::size_t i = first[t]; i < std::min(first[t + 1], total) && ahead.Next(slot); ++i) visit(i, slot);
    };
    std::vector<std::thread> workers;
    for (unsigned t = 1; t < threads; ++t) workers.emplace_back(run, t);
    run(0);
    for (auto& w : workers) w.join();
}

// The parity of every slot: bit m of word b is that of mode m of block b.
std::vector<std::uint64_t> ParityWords(const JpegCoefficients& image, const Cover& cover) {
    std::vector<std::uint64_t> words(cover.Blocks());
    std::size_t at = 0;
    for (std::size_t c = 0; c < cover.components; ++c) {
        const JpegComponent& comp = image.components[c];
        for (std::size_t b = 0; b < comp.BlockCount(); ++b, ++at) {
            const std::int16_t* block = comp.Block(b);
            std::uint64_t word = 0;
            for (int k = 0; k < kJpegBlockSize; ++k) word |= std::uint64_t(block[k] & 1) << k;
            words[at] = word;
        }
    }
    return words;
}

unsigned ParityOf(const std::vector<std::uint64_t>& words, std::size_t slot) {
    return (words[slot / kJpegBlockSize] >> (slot % kJpegBlockSize)) & 1u;
}

// ---------------------------------------------------------------------------------------------
// UERD costs: per block, 1 / (D + 0.25 x the neighbours' D); infinite where all are zero.

std::vector<float> InverseEnergies(const JpegComponent& comp, const std::array<std::uint16_t, kJpegBlockSize>& q) {
    const std::size_t w = comp.widthInBlocks, h = comp.heightInBlocks;
    std::vector<float> energy(w * h);
    for (std::size_t b = 0; b < energy.size(); ++b) {
        const std::int16_t* block = comp.Block(b);
        float sum = 0;
        for (int k = 1; k < kJpegBlockSize; ++k) sum += static_cast<float>(std::abs(block[k]) * q[static_cast<std::size_t>(k)]);
        energy[b] = sum;
    }
    std::vector<float> inverse(w * h);
    // Neighbours past the edge are mirrored onto the edge blocks.
    const auto at = [&](std::ptrdiff_t x, std::ptrdiff_t y) {
        x = std::clamp<std::ptrdiff_t>(x, 0, static_cast<std::ptrdiff_t>(w) - 1);
        y = std::clamp<std::ptrdiff_t>(y, 0, static_cast<std::ptrdiff_t>(h) - 1);
        return energy[static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x)];
    };
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            const auto sx = static_cast<std::ptrdiff_t>(x), sy = static_cast<std::ptrdiff_t>(y);
            float around = 0;
            for (std::ptrdiff_t dy = -1; dy <= 1; ++dy)
                for (std::ptrdiff_t dx = -1; dx <= 1; ++dx)
                    if (dx || dy) around += at(sx + dx, sy + dy);
            const float denominator = energy[y * w + x] + 0.25f * around;
            inverse[y * w + x] = denominator > 0 ? 1.0f / denominator : 0.0f;
        }
    return inverse;
}

}  // namespace

std::uint64_t NonZeroAcCount(const JpegCoefficients& carrier) { return CountNonZeroAc(carrier); }

std::uint64_t SealedJpegCapacity(const JpegCoefficients& carrier) {
    return CapacityFor(CountNonZeroAc(carrier), CoverOf(carrier).Total());
}

SealStatus SealJpeg(JpegCoefficients& image, const std::vector<std::vector<float>>* unquantised,
                    const Passphrase& passphrase, std::string_view storedName, const std::uint8_t* data,
                    std::size_t size, const SealedKdfCost& cost) {
    if (!SodiumReady() || passphrase.Empty()) return SealStatus::Failed;
    if (image.components.empty() || image.components.size() > 4) return SealStatus::TooBig;
    try {
        const Cover cover = CoverOf(image);
        const std::size_t total = cover.Total();
        const std::uint64_t capacity = CapacityFor(CountNonZeroAc(image), total);
        if (capacity == 0 || storedName.size() > UINT32_MAX || cover.Slots() > UINT32_MAX) return SealStatus::TooBig;
        if (unquantised) {
            if (unquantised->size() != image.components.size()) return SealStatus::Failed;
            for (std::size_t c = 0; c < image.components.size(); ++c)
                if ((*unquantised)[c].size() != image.components[c].coefficients.size()) return SealStatus::Failed;
        }
        bool compressed = false;
        std::vector<std::uint8_t> stored = StoredForm(storedName, data, size, compressed);
        if (stored.size() > capacity) {
            sodium_memzero(stored.data(), stored.size());
            return SealStatus::TooBig;
        }

        std::uint8_t salt[kSaltBytes];
        CarrierSalt(image, salt);
        Keys keys;
        if (!DeriveKeys(passphrase, salt, cost, keys)) return SealStatus::OutOfMemory;

        // Part A: nonce and sealed header. Part B: sealed name and data bound to that header.
        std::uint8_t partA[kNonceBytes + kHeaderSealedBytes];
        randombytes_buf(partA, kNonceBytes);
        ContentKey(partA, keys);
        std::uint8_t header[seal::kHeaderBytes];
        seal::PackHeader({kFormatVersion, compressed ? seal::kFlagCompressed : std::uint8_t{0},
                          static_cast<std::uint32_t>(storedName.size()), size, stored.size()},
                         header);
        Encrypt(header, sizeof header, nullptr, 0, kHeaderNonce, keys, partA + kNonceBytes);
        std::vector<std::uint8_t> body(stored.size() + kTagBytes);
        Encrypt(stored.data(), stored.size(), partA + kNonceBytes, kHeaderSealedBytes, kBodyNonce, keys, body.data());
        sodium_memzero(stored.data(), stored.size());

        // Cover parities and costs in the key's order.
        std::vector<float> inverse;  // per global block
        inverse.reserve(cover.Blocks());
        for (std::size_t c = 0; c < cover.components; ++c) {
            const std::vector<float> own = InverseEnergies(
                image.components[c], image.quantTables[static_cast<std::size_t>(image.components[c].quantTable)]);
            inverse.insert(inverse.end(), own.begin(), own.end());
        }
        const std::vector<std::uint64_t> words = ParityWords(image, cover);
        // Each written whole by the walk below, so none is zero-filled first (hundreds of megabytes
        // at 24 MP). slotAt is kept for the changes: walking again costs more.
        const auto parities = std::make_unique_for_overwrite<std::uint8_t[]>(total);
        const auto costs = std::make_unique_for_overwrite<float[]>(total);
        const auto slotAt = std::make_unique_for_overwrite<std::uint32_t[]>(total);
        {
            const SlotOrder order(cover.Slots(), keys.order());
            const auto makeTouch = [&] {
                return [&](std::size_t slot) {
                    __builtin_prefetch(&words[slot / kJpegBlockSize]);
                    __builtin_prefetch(&inverse[slot / kJpegBlockSize]);
                    if (unquantised) {
                        const Place p = Locate(cover, slot);
                        const std::size_t at = p.block * kJpegBlockSize + static_cast<std::size_t>(p.mode);
                        __builtin_prefetch(&(*unquantised)[p.component][at]);
                        __builtin_prefetch(&image.components[p.component].coefficients[at]);
                    }
                };
            };
            ForEachInOrder(order, total, makeTouch, [&](std::size_t i, std::size_t slot) {
                slotAt[i] = static_cast<std::uint32_t>(slot);
                parities[i] = static_cast<std::uint8_t>(ParityOf(words, slot));
                const float inv = inverse[slot / kJpegBlockSize];
                if (inv == 0) {
                    costs[i] = stc::kWet;
                    return;
                }
                const Place p = Locate(cover, slot);
                const JpegComponent& comp = image.components[p.component];
                float rho = static_cast<float>(image.quantTables[static_cast<std::size_t>(comp.quantTable)]
                                                                [static_cast<std::size_t>(p.mode)]) * inv;
                if (unquantised) {
                    const std::size_t at = p.block * kJpegBlockSize + static_cast<std::size_t>(p.mode);
                    const float e = (*unquantised)[p.component][at] - static_cast<float>(comp.coefficients[at]);
                    rho *= std::max(0.0f, 1.0f - 2.0f * std::fabs(e));
                }
                costs[i] = rho;
            });
        }

        const std::size_t lengthA = LengthA(total);
        std::vector<std::uint8_t> stegoA, stegoB;
        const std::span<const std::uint8_t> allBits(parities.get(), total);
        const std::span<const float> allCosts(costs.get(), total);
        const std::vector<std::uint8_t> bitsA = ToBits(partA, sizeof partA), bitsB = ToBits(body.data(), body.size());
        if (!stc::Embed(allBits.first(lengthA), allCosts.first(lengthA), bitsA, kConstraintHeight, stegoA) ||
            !stc::EmbedInSegments(allBits.subspan(lengthA), allCosts.subspan(lengthA), bitsB, kConstraintHeight,
                                  kSegmentLength, ThreadCount(), stegoB))
            return SealStatus::TooBig;

        // Everything that can fail is done: now the coefficients change.
        Keystream signs(keys.order(), kSignStream);
        for (std::size_t i = 0; i < total; ++i) {
            const std::uint8_t wanted = i < lengthA ? stegoA[i] : stegoB[i - lengthA];
            if (wanted == parities[i]) continue;
            const Place p = Locate(cover, slotAt[i]);
            const std::size_t at = p.block * kJpegBlockSize + static_cast<std::size_t>(p.mode);
            std::int16_t& x = image.components[p.component].coefficients[at];
            bool up;
            if (x >= kMaxAc) up = false;
            else if (x <= -kMaxAc) up = true;
            else if (unquantised && (*unquantised)[p.component][at] != static_cast<float>(x))
                up = (*unquantised)[p.component][at] > static_cast<float>(x);
            else up = signs.Bit();
            x = static_cast<std::int16_t>(up ? x + 1 : x - 1);
        }
        sodium_memzero(body.data(), body.size());
        return SealStatus::Ok;
    } catch (const std::bad_alloc&) {
        return SealStatus::OutOfMemory;
    } catch (const std::system_error&) {  // no thread could be started
        return SealStatus::Failed;
    }
}

OpenStatus OpenJpeg(const JpegCoefficients& image, const Passphrase& passphrase, SealedContents& out,
                    const SealedKdfCost& cost) {
    if (!SodiumReady()) return OpenStatus::Failed;
    if (passphrase.Empty() || image.components.empty() || image.components.size() > 4) return OpenStatus::NotFound;
    try {
        const Cover cover = CoverOf(image);
        const std::size_t total = cover.Total();
        // Non-zero AC coefficients change in number with embedding: the bound uses all of them.
        const std::uint64_t bound = CapacityFor(total, total);
        if (bound == 0 || total > UINT32_MAX) return OpenStatus::NotFound;

        std::uint8_t salt[kSaltBytes];
        CarrierSalt(image, salt);
        Keys keys;
        if (!DeriveKeys(passphrase, salt, cost, keys)) return OpenStatus::OutOfMemory;
        const std::size_t lengthA = LengthA(total);
        std::vector<std::uint8_t> parities(total);
        {
            const std::vector<std::uint64_t> words = ParityWords(image, cover);
            const SlotOrder order(cover.Slots(), keys.order());
            const auto makeTouch = [&] {
                return [&](std::size_t slot) { __builtin_prefetch(&words[slot / kJpegBlockSize]); };
            };
            ForEachInOrder(order, total, makeTouch, [&](std::size_t i, std::size_t slot) {
                parities[i] = static_cast<std::uint8_t>(ParityOf(words, slot));
            });
        }
        const std::span<const std::uint8_t> allBits(parities);

        std::vector<std::uint8_t> bits;
        stc::Extract(allBits.first(lengthA), kPartABits, kConstraintHeight, bits);
        if (bits.size() != kPartABits) return OpenStatus::NotFound;
        std::uint8_t partA[kNonceBytes + kHeaderSealedBytes] = {};
        FromBits(bits, partA);
        ContentKey(partA, keys);
        std::uint8_t packed[seal::kHeaderBytes];
        if (!Decrypt(partA + kNonceBytes, kHeaderSealedBytes, nullptr, 0, kHeaderNonce, keys, packed))
            return OpenStatus::NotFound;
        const seal::Header header = seal::UnpackHeader(packed);
        // An authentic header still passes the encoder's rules before anything is allocated.
        if (header.version != kFormatVersion || !seal::HeaderConsistent(header) || header.storedBytes > bound)
            return OpenStatus::NotFound;

        std::vector<std::uint8_t> sealedBody(header.storedBytes + kTagBytes), stored(header.storedBytes);
        stc::ExtractFromSegments(allBits.subspan(lengthA), 8 * sealedBody.size(),
                                 kConstraintHeight, kSegmentLength, bits);
        if (bits.size() != 8 * sealedBody.size()) return OpenStatus::NotFound;
        FromBits(bits, sealedBody.data());
        if (!Decrypt(sealedBody.data(), sealedBody.size(), partA + kNonceBytes, kHeaderSealedBytes, kBodyNonce, keys,
                     stored.data()) ||
            !seal::Unstore(stored, header, out))
            return OpenStatus::NotFound;
        return OpenStatus::Ok;
    } catch (const std::bad_alloc&) {
        return OpenStatus::OutOfMemory;
    } catch (const std::system_error&) {  // no thread could be started
        return OpenStatus::Failed;
    }
}

}  // namespace mirel
