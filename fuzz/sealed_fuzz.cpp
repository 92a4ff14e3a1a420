// Mirel Sealed's reader on arbitrary samples and passphrases, at the cheapest Argon2id cost.
//
// Input: byte 0 chooses the mode (bit 0: seal first, so the reader gets past the version 2
// header; bit 1: seal version 1 instead), byte 1 is the passphrase length, then the passphrase;
// with bit 0 set, three more bytes give the data size, a sample to damage (modulo the sample
// count) and what to xor into it (0: no damage). The rest are the samples; a seal repeats them
// up to a 64-pixel-wide picture with room for a small file. An undamaged seal must open to what
// was sealed.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "hiding/sealed.h"
#include "hiding/sealed_cost.h"
#include "sealed_v1_writer.h"

namespace {
constexpr std::size_t kMaxSamples = 1 << 16;
constexpr std::size_t kSealSamples = 64 * 3 * 160;
constexpr std::uint32_t kSealWidth = 64;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const bool sealFirst = data[0] & 1;
    const std::size_t phraseSize = data[1];
    std::size_t at = 2 + phraseSize;
    if (size < at) return 0;
    auto passphrase = mirel::Passphrase::From(std::string_view(reinterpret_cast<const char*>(data + 2), phraseSize));
    if (!passphrase) return 0;

    std::size_t dataSize = 0, damageAt = 0;
    std::uint8_t damage = 0;
    if (sealFirst) {
        if (size < at + 3) return 0;
        dataSize = data[at], damageAt = data[at + 1], damage = data[at + 2];
        at += 3;
    }
    std::vector<std::uint8_t> samples(data + at, data + std::min(size, at + kMaxSamples));
    if (sealFirst && !samples.empty())
        for (std::size_t k = 0; samples.size() < kSealSamples; ++k) samples.push_back(samples[k]);
    const auto cost = mirel::kSealedCheapKdfCost;

    std::vector<std::uint8_t> hidden(dataSize);
    for (std::size_t k = 0; k < dataSize; ++k) hidden[k] = static_cast<std::uint8_t>(k * 37 + 11);
    bool sealed = false;
    if (sealFirst) {
        samples.resize(samples.size() / (3 * kSealWidth) * 3 * kSealWidth);
        const auto height = static_cast<std::uint32_t>(samples.size() / (3 * kSealWidth));
        sealed = (data[0] & 2 ? mirel::SealV1WithCost(samples.data(), samples.size(), *passphrase, "f.bin",
                                                      hidden.data(), hidden.size(), cost)
                              : mirel::SealWithCost(samples.data(), kSealWidth, height, *passphrase, "f.bin",
                                                    hidden.data(), hidden.size(), cost)) == mirel::SealStatus::Ok;
        if (sealed && damage && !samples.empty()) samples[damageAt % samples.size()] ^= damage;
    }

    mirel::SealedContents out;
    const auto status = mirel::OpenWithCost(samples.data(), samples.size(), *passphrase, out, cost);
    if (sealed && !damage && (status != mirel::OpenStatus::Ok || out.storedName != "f.bin" || out.data != hidden))
        std::abort();
    if (status != mirel::OpenStatus::Ok && (!out.storedName.empty() || !out.data.empty())) std::abort();
    return 0;
}
