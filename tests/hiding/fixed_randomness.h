// libsodium's random numbers from a fixed stream, for tests that pin the exact output of a seal,
// and a short digest of what it wrote. Such a digest pins the format: a different digest means
// pictures that builds on either side of the change cannot exchange.
#pragma once

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace hidingtest {

// A counter through xorshift64*: the same bytes on every run.
inline std::uint64_t g_state = 1;
inline std::uint64_t NextWord() {
    g_state ^= g_state >> 12, g_state ^= g_state << 25, g_state ^= g_state >> 27;
    return g_state * 0x2545F4914F6CDD1DULL;
}
inline const char* FixedName() { return "fixed"; }
inline std::uint32_t FixedRandom() { return static_cast<std::uint32_t>(NextWord() >> 32); }
inline void FixedBuf(void* const buf, const std::size_t size) {
    auto* bytes = static_cast<unsigned char*>(buf);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(NextWord() >> 56);
}
inline randombytes_implementation g_fixed = {FixedName, FixedRandom, nullptr, nullptr, FixedBuf, nullptr};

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

inline std::string Digest(const void* bytes, std::size_t size) {
    unsigned char hash[16];
    crypto_generichash(hash, sizeof hash, static_cast<const unsigned char*>(bytes), size, nullptr, 0);
    static const char* kHex = "0123456789abcdef";
    std::string text;
    for (const unsigned char b : hash) text += kHex[b >> 4], text += kHex[b & 15];
    return text;
}

}  // namespace hidingtest
