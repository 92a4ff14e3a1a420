// The sealed format to the bit: with libsodium's random numbers replaced by a fixed stream, each
// form writes exactly the samples and coefficients the build before the shared engine wrote
// (commit b3bdb87). A change here is a change of format: pictures sealed by one build would no
// longer open in the other. At libsodium's smallest Argon2id cost.
#include <gtest/gtest.h>

#include <sodium.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "hiding/sealed.h"
#include "hiding/sealed_cost.h"
#include "hiding/sealed_jpeg.h"
#include "vexaro/jpeg_coefficients.h"

namespace {

using mirel::OpenStatus;
using mirel::Passphrase;
using mirel::SealedContents;
using mirel::SealStatus;

constexpr auto kCheap = mirel::kSealedCheapKdfCost;

// A counter through xorshift64*: the same bytes on every run.
std::uint64_t g_state = 1;
std::uint64_t NextWord() {
    g_state ^= g_state >> 12, g_state ^= g_state << 25, g_state ^= g_state >> 27;
    return g_state * 0x2545F4914F6CDD1DULL;
}
const char* FixedName() { return "fixed"; }
std::uint32_t FixedRandom() { return static_cast<std::uint32_t>(NextWord() >> 32); }
void FixedBuf(void* const buf, const std::size_t size) {
    auto* bytes = static_cast<unsigned char*>(buf);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(NextWord() >> 56);
}
randombytes_implementation g_fixed = {FixedName, FixedRandom, nullptr, nullptr, FixedBuf, nullptr};

// libsodium's random numbers come from the fixed stream while this lives, from its own after.
class FixedRandomness {
public:
    explicit FixedRandomness(std::uint64_t seed) {
        EXPECT_GE(sodium_init(), 0);
        own_ = std::string_view(randombytes_implementation_name()) == "sysrandom" ? &randombytes_sysrandom_implementation
                                                                                 : &randombytes_internal_implementation;
        g_state = seed;
        randombytes_set_implementation(&g_fixed);
    }
    ~FixedRandomness() { randombytes_set_implementation(own_); }

private:
    randombytes_implementation* own_;
};

std::string Digest(const void* bytes, std::size_t size) {
    unsigned char hash[16];
    crypto_generichash(hash, sizeof hash, static_cast<const unsigned char*>(bytes), size, nullptr, 0);
    static const char* kHex = "0123456789abcdef";
    std::string text;
    for (const unsigned char b : hash) text += kHex[b >> 4], text += kHex[b & 15];
    return text;
}

std::uint32_t NextRandom(std::uint32_t& x) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    return x;
}

// Shading and noise, a few samples at the edge values; `grey` makes R = G = B.
std::vector<std::uint8_t> Photo(std::uint32_t width, std::uint32_t height, bool grey, std::uint32_t seed = 12345) {
    std::vector<std::uint8_t> samples(std::size_t{width} * height * 3);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            for (unsigned c = 0; c < 3; ++c) {
                const std::uint32_t r = NextRandom(seed);
                int v = 60 + static_cast<int>((x + 2 * y + 40 * c) % 140) + static_cast<int>(r % 21) - 10;
                if (r % 97 == 0) v = static_cast<int>(r >> 8) % 2 ? 1 : 254;
                if (r % 89 == 0) v = static_cast<int>(r >> 9) % 2 ? 0 : 255;
                std::uint8_t* pixel = &samples[(std::size_t{y} * width + x) * 3];
                pixel[c] = static_cast<std::uint8_t>(v);
                if (grey) {
                    pixel[1] = pixel[2] = pixel[0];
                    break;
                }
            }
    return samples;
}

std::vector<std::uint8_t> Bytes(std::size_t size, std::uint32_t seed = 7) {
    std::vector<std::uint8_t> bytes(size);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(NextRandom(seed) >> 5);
    return bytes;
}

std::vector<std::uint8_t> Text(std::size_t size) {
    const std::string line = "the quick brown fox jumps over the lazy dog; ";
    std::vector<std::uint8_t> text(size);
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<std::uint8_t>(line[i % line.size()]);
    return text;
}

TEST(SealedFormat, PixelOutputsForAFixedRandomStreamAreAsBefore) {
    const Passphrase passphrase = *Passphrase::From("fixed format");
    const struct {
        const char* what;
        std::uint32_t width, height;
        bool grey;
        std::vector<std::uint8_t> data;
        const char* digest;
    } cases[] = {
        {"colour, one segment", 240, 170, false, Bytes(900), "99cd564d0f55034214d0d91e3e5526bb"},
        {"grey", 240, 170, true, Bytes(200), "4bfac2211fa71f2a979ab8dac23ca0ca"},
        {"colour, compressed text", 240, 170, false, Text(5000), "7cd613f5c74aad8630b74e235833b57b"},
        {"colour, two segments", 400, 300, false, Bytes(3000), "97363102874a07ab2ae95541a84df39b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> samples = Photo(c.width, c.height, c.grey);
        {
            const FixedRandomness fixed(99);
            ASSERT_EQ(mirel::SealWithCost(samples.data(), c.width, c.height, passphrase, "f.bin", c.data.data(),
                                          c.data.size(), kCheap),
                      SealStatus::Ok);
        }
        EXPECT_EQ(Digest(samples.data(), samples.size()), c.digest);
        SealedContents out;
        ASSERT_EQ(mirel::OpenWithCost(samples.data(), samples.size(), passphrase, out, kCheap), OpenStatus::Ok);
        EXPECT_EQ(out.data, c.data);
    }
}

// A smooth scene with a textured band, compressed here.
std::vector<std::uint8_t> Scene(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> rgb(std::size_t{w} * h * 3);
    std::uint32_t seed = 3;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const double noise = x < w / 3 ? 0 : static_cast<double>(NextRandom(seed) % 41) - 20;
            std::uint8_t* p = &rgb[(std::size_t{y} * w + x) * 3];
            p[0] = static_cast<std::uint8_t>(std::clamp(110 + 60 * std::sin(x * 0.05) + noise, 0.0, 255.0));
            p[1] = static_cast<std::uint8_t>(std::clamp(90 + 0.3 * y + noise, 0.0, 255.0));
            p[2] = static_cast<std::uint8_t>(std::clamp(150 - 0.2 * x + 0.5 * noise, 0.0, 255.0));
        }
    return rgb;
}

std::string CoefficientDigest(const vexaro::JpegCoefficients& image) {
    std::vector<std::int16_t> all;
    for (const auto& component : image.components)
        all.insert(all.end(), component.coefficients.begin(), component.coefficients.end());
    return Digest(all.data(), all.size() * sizeof(std::int16_t));
}

TEST(SealedFormat, JpegOutputsForAFixedRandomStreamAreAsBefore) {
    const Passphrase passphrase = *Passphrase::From("fixed format");
    const struct {
        const char* what;
        std::uint32_t width, height;
        bool sideInformation;
        std::vector<std::uint8_t> data;
        const char* digest;
    } cases[] = {
        {"one segment", 320, 240, false, Bytes(300), "04957d3cfedfcf115a44a1e7eccc5de4"},
        {"one segment, side information", 320, 240, true, Bytes(300), "ca0b049ecc6078c50aa7491a141d59ef"},
        {"two segments, side information", 1024, 1024, true, Bytes(4000), "d7fab27005229a3be730244480618ef6"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::uint8_t> rgb = Scene(c.width, c.height);
        vexaro::JpegCoefficients image;
        std::vector<std::vector<float>> unquantised;
        ASSERT_EQ(vexaro::CompressToJpegCoefficients(rgb.data(), c.width, c.height, 90, 2, 2, image, &unquantised),
                  kPicOk);
        {
            const FixedRandomness fixed(77);
            ASSERT_EQ(mirel::SealJpeg(image, c.sideInformation ? &unquantised : nullptr, passphrase, "f.bin",
                                      c.data.data(), c.data.size(), kCheap),
                      SealStatus::Ok);
        }
        EXPECT_EQ(CoefficientDigest(image), c.digest);
        SealedContents out;
        ASSERT_EQ(mirel::OpenJpeg(image, passphrase, out, kCheap), OpenStatus::Ok);
        EXPECT_EQ(out.data, c.data);
    }
}

}  // namespace
