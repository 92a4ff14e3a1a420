// The sealed engine's secrets wipe themselves however their scope is left, an exception included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <vector>

#include "sealed/seal_core.h"

namespace {

using mirel::seal::SecretArray;
using mirel::seal::WipeOnExit;

TEST(SealSecrets, AVectorIsWipedWhenAnExceptionLeavesItsScope) {
    ASSERT_TRUE(mirel::seal::SodiumReady());
    std::vector<std::uint8_t> plain(1000, 0xA5);
    try {
        const WipeOnExit wipe(plain);
        plain.resize(3000, 0x5A);  // the guard wipes what the vector holds when it is left
        throw std::runtime_error("a step failed");
    } catch (const std::runtime_error&) {
    }
    ASSERT_EQ(plain.size(), 3000u);
    EXPECT_TRUE(std::all_of(plain.begin(), plain.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST(SealSecrets, AnArrayIsWipedWhenItsLifeEnds) {
    ASSERT_TRUE(mirel::seal::SodiumReady());
    alignas(SecretArray<32>) unsigned char storage[sizeof(SecretArray<32>)];
    auto* key = new (storage) SecretArray<32>;
    std::fill(key->data(), key->data() + key->size(), std::uint8_t{0xC3});
    EXPECT_EQ(storage[5], 0xC3);
    key->~SecretArray();
    EXPECT_TRUE(std::all_of(std::begin(storage), std::end(storage), [](unsigned char b) { return b == 0; }));
}

}  // namespace
