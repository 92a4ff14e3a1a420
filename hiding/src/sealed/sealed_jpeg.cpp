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
// The order key is a BLAKE2b hash of the passphrase under the carrier salt, not a subkey of the
// Argon2id key: the order is worked out while the derivation runs, on another thread. Knowing
// the order gives a guesser nothing to check a passphrase against (what it reads is random
// without the derived keys), and working it out costs far more than the hash.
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
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>
#include <thread>

#include "hiding/stc.h"
#include "runtime/big_buffer.h"
#include "coding/keyed_order.h"
#include "sealed/seal_core.h"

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

// The derivation on a thread of its own while the caller works out the order; on this thread
// when no other can be had. Wait() gives its outcome.
class Derivation {
public:
    Derivation(const Passphrase& passphrase, const std::uint8_t* salt, const SealedKdfCost& cost, Keys& keys) {
        const auto derive = [&passphrase, salt, &cost, &keys, this] { ok_ = DeriveKeys(passphrase, salt, cost, keys); };
        try {
            thread_ = std::jthread(derive);
        } catch (const std::system_error&) {
            derive();
        }
    }
    bool Wait() {
        if (thread_.joinable()) thread_.join();
        return ok_;
    }

private:
    bool ok_ = false;
    std::jthread thread_;
};

void OrderKey(const Passphrase& passphrase, const std::uint8_t* salt, std::uint8_t* key) {
    static constexpr char kPersonal[crypto_generichash_blake2b_PERSONALBYTES + 1] = "MirelJpegOrder..";
    static_assert(kSaltBytes == crypto_generichash_blake2b_SALTBYTES);
    crypto_generichash_blake2b_salt_personal(key, kKeyBytes, reinterpret_cast<const unsigned char*>(passphrase.Data()),
                                             passphrase.Size(), nullptr, 0, salt,
                                             reinterpret_cast<const unsigned char*>(kPersonal));
}

// The key of one seal's content: the content subkey keyed hash of this seal's random nonce.
void ContentKey(const std::uint8_t* nonce, Keys& keys) {
    crypto_generichash(keys.spare(), kKeyBytes, nonce, kNonceBytes, keys.content(), kKeyBytes);
    std::memcpy(keys.content(), keys.spare(), kKeyBytes);
    sodium_memzero(keys.spare(), kKeyBytes);
}


// The cover as keyed_order.h's elements: every slot but the DC ones.
struct CoverSlots {
    std::size_t count = 0;
    bool Usable(std::size_t slot) const { return slot % kJpegBlockSize != 0; }
};

// Where each component's coefficients start and which quantisation table it uses, by global
// block: the gathering pass asks for every slot.
struct SlotMap {
    std::array<std::size_t, 5> firstBlock{};
    std::array<std::int16_t*, 4> coefficients{};
    std::array<const std::uint16_t*, 4> quant{};
    std::array<const float*, 4> unquantised{};

    SlotMap(JpegCoefficients& image, const Cover& cover, const std::vector<std::vector<float>>* side) {
        firstBlock.fill(SIZE_MAX);
        firstBlock[0] = 0;
        for (std::size_t c = 0; c < cover.components; ++c) {
            firstBlock[c + 1] = cover.firstBlock[c + 1];
            coefficients[c] = image.components[c].coefficients.data();
            quant[c] = image.quantTables[static_cast<std::size_t>(image.components[c].quantTable & 3)].data();
            unquantised[c] = side ? (*side)[c].data() : nullptr;
        }
    }
    std::size_t ComponentOf(std::size_t block) const {
        return std::size_t{block >= firstBlock[1]} + (block >= firstBlock[2]) + (block >= firstBlock[3]);
    }
    // The index of slot's coefficient within its component's array.
    std::size_t Within(std::size_t c, std::size_t slot) const { return slot - firstBlock[c] * kJpegBlockSize; }
};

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

        std::uint8_t salt[kSaltBytes], orderKey[kKeyBytes];
        CarrierSalt(image, salt);
        OrderKey(passphrase, salt, orderKey);
        Keys keys;
        Derivation derivation(passphrase, salt, cost, keys);

        // Each slot's cost, with its coefficient's parity as the sign (costs are >= 0), in the
        // key's order.
        std::vector<float> inverse;  // per global block
        inverse.reserve(cover.Blocks());
        for (std::size_t c = 0; c < cover.components; ++c) {
            const std::vector<float> own = InverseEnergies(
                image.components[c], image.quantTables[static_cast<std::size_t>(image.components[c].quantTable)]);
            inverse.insert(inverse.end(), own.begin(), own.end());
        }
        const SlotMap map(image, cover, unquantised);
        struct Slot {
            std::uint32_t slot;
            float cost;
        };
        BigBuffer<Slot> slots = InKeyedOrder<Slot>(CoverSlots{cover.Slots()}, orderKey, [&](std::size_t slot) {
            const std::size_t block = slot / kJpegBlockSize, c = map.ComponentOf(block);
            const std::size_t at = map.Within(c, slot);
            const std::int16_t x = map.coefficients[c][at];
            float rho = stc::kWet;
            if (const float inv = inverse[block]; inv != 0) {
                rho = static_cast<float>(map.quant[c][slot % kJpegBlockSize]) * inv;
                if (map.unquantised[c])
                    rho *= std::max(0.0f, 1.0f - 2.0f * std::fabs(map.unquantised[c][at] - static_cast<float>(x)));
            }
            return Slot{static_cast<std::uint32_t>(slot), x & 1 ? -rho : rho};
        });
        inverse = {};
        sodium_memzero(orderKey, sizeof orderKey);
        if (!derivation.Wait()) return SealStatus::OutOfMemory;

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

        // Which slots change, in the key's order: part A's, then each segment's of part B.
        const std::size_t lengthA = LengthA(total);
        const std::vector<std::uint8_t> bitsA = ToBits(partA, sizeof partA), bitsB = ToBits(body.data(), body.size());
        const auto embed = [&](std::size_t begin, std::size_t end, std::span<const std::uint8_t> message,
                               std::vector<std::uint8_t>& bits, std::vector<float>& costs,
                               std::vector<std::uint8_t>& stego, std::vector<std::uint32_t>& changed) {
            bits.resize(end - begin), costs.resize(end - begin);
            for (std::size_t j = begin; j < end; ++j) {
                bits[j - begin] = std::signbit(slots[j].cost);
                costs[j - begin] = std::fabs(slots[j].cost);
            }
            if (!stc::Embed(bits, costs, message, kConstraintHeight, stego)) return false;
            for (std::size_t j = begin; j < end; ++j)
                if (stego[j - begin] != bits[j - begin]) changed.push_back(slots[j].slot);
            return true;
        };
        const std::size_t lengthB = total - lengthA;
        const std::size_t segments = stc::SegmentCount(lengthB, kSegmentLength);
        std::vector<std::vector<std::uint32_t>> changed(segments + 1);
        {
            std::vector<std::uint8_t> bits, stego;
            std::vector<float> costs;
            if (!embed(0, lengthA, bitsA, bits, costs, stego, changed[0])) return SealStatus::TooBig;
        }
        std::atomic<std::size_t> next{0};
        std::atomic<bool> failed{false};
        RunOnThreads(static_cast<unsigned>(std::min<std::size_t>(WorkerThreads(), segments)), [&] {
            std::vector<std::uint8_t> bits, stego;
            std::vector<float> costs;
            for (std::size_t s; !failed && (s = next++) < segments;) {
                const stc::Segment part = stc::SegmentAt(lengthB, bitsB.size(), kSegmentLength, s);
                if (!embed(lengthA + part.coverBegin, lengthA + part.coverEnd,
                           std::span(bitsB).subspan(part.messageBegin, part.messageEnd - part.messageBegin), bits,
                           costs, stego, changed[s + 1]))
                    failed = true;
            }
        });
        if (failed) return SealStatus::TooBig;
        slots = {};

        // Everything that can fail is done: now the coefficients change, each sign drawn in the
        // key's order where neither a bound nor the rounding error decides it.
        Keystream signs(keys.order(), kSignStream);
        for (const std::vector<std::uint32_t>& part : changed)
            for (const std::uint32_t slot : part) {
                const std::size_t c = map.ComponentOf(slot / kJpegBlockSize), at = map.Within(c, slot);
                std::int16_t& x = map.coefficients[c][at];
                bool up;
                if (x >= kMaxAc) up = false;
                else if (x <= -kMaxAc) up = true;
                else if (map.unquantised[c] && map.unquantised[c][at] != static_cast<float>(x))
                    up = map.unquantised[c][at] > static_cast<float>(x);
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

        std::uint8_t salt[kSaltBytes], orderKey[kKeyBytes];
        CarrierSalt(image, salt);
        OrderKey(passphrase, salt, orderKey);
        Keys keys;
        Derivation derivation(passphrase, salt, cost, keys);
        const std::size_t lengthA = LengthA(total);
        const BigBuffer<std::uint8_t> parities =
            InKeyedOrder<std::uint8_t>(CoverSlots{cover.Slots()}, orderKey, [&](std::size_t slot) {
                const std::size_t block = slot / kJpegBlockSize;
                std::size_t c = 0;
                while (block >= cover.firstBlock[c + 1]) ++c;
                const std::size_t at = slot - cover.firstBlock[c] * kJpegBlockSize;
                return static_cast<std::uint8_t>(image.components[c].coefficients[at] & 1);
            });
        sodium_memzero(orderKey, sizeof orderKey);
        if (!derivation.Wait()) return OpenStatus::OutOfMemory;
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
