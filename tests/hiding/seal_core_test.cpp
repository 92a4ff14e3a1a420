// The sealed engine's secrets wipe themselves however their scope is left, an exception included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "sealed/seal_core.h"

namespace {

using mirel::SealedContents;
using mirel::seal::Header;
using mirel::seal::kFlagCompressed;
using mirel::seal::kMaxStoredRatio;
using mirel::seal::SecretArray;
using mirel::seal::Unstore;
using mirel::seal::UnstoreStatus;
using mirel::seal::WipeOnExit;

// The stored form of `name` and `data` with the header the writer gives it.
std::vector<std::uint8_t> Stored(const std::string& name, const std::vector<std::uint8_t>& data, Header& header) {
    bool compressed = false;
    std::vector<std::uint8_t> stored = mirel::seal::StoredForm(name, data.data(), data.size(), compressed);
    header = {2, compressed ? kFlagCompressed : std::uint8_t{0}, static_cast<std::uint32_t>(name.size()), data.size(),
              stored.size()};
    return stored;
}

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


// A bomb: a few hundred bytes of zstd that claim a terabyte. It is refused before anything is
// unpacked, and `out` keeps what it held.
TEST(StoredForm, ABodyDeclaringFarMoreThanItCanHoldIsRefusedUnpacked) {
    Header header;
    std::vector<std::uint8_t> stored = Stored("bomb", std::vector<std::uint8_t>(std::size_t{4} << 20, 0), header);
    ASSERT_TRUE(header.Compressed());
    ASSERT_LT(stored.size(), 1000u);
    header.dataBytes = std::uint64_t{1} << 40;
    SealedContents out{"kept", {1, 2, 3}};
    EXPECT_EQ(Unstore(stored, header, out), UnstoreStatus::DeclaresTooMuch);
    EXPECT_EQ(out.storedName, "kept");
    EXPECT_EQ(out.data, (std::vector<std::uint8_t>{1, 2, 3}));
}

// Both bounds at their limit and one past it; a body within them that does not unpack to what
// it declares is damaged, not refused for its size.
TEST(StoredForm, TheDeclaredSizeIsBoundedByTheCeilingAndByTheRatioToTheStoredSize) {
    struct Case {
        const char* what;
        std::size_t storedBytes;
        std::uint64_t declared;
        UnstoreStatus expected;
    };
    const std::uint64_t ceiling = mirel::seal::MaxUnstoredBytes();
    const std::size_t atCeiling = ceiling / kMaxStoredRatio;
    const Case cases[] = {
        {"ratio at its limit", 100, 100 * kMaxStoredRatio, UnstoreStatus::Damaged},
        {"ratio one past", 100, 100 * kMaxStoredRatio + 1, UnstoreStatus::DeclaresTooMuch},
        {"ceiling at its limit", 2 * atCeiling, ceiling, UnstoreStatus::Damaged},
        {"ceiling one past", 2 * atCeiling, ceiling + 1, UnstoreStatus::DeclaresTooMuch},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> stored(c.storedBytes, 0x5A);
        const Header header{2, kFlagCompressed, 3, c.declared - 3, c.storedBytes};
        SealedContents out;
        EXPECT_EQ(Unstore(stored, header, out), c.expected);
        EXPECT_TRUE(out.storedName.empty() && out.data.empty());
    }
    EXPECT_EQ(mirel::seal::UnstoredBound(100), 100 * kMaxStoredRatio);
    EXPECT_EQ(mirel::seal::UnstoredBound(2 * atCeiling), ceiling);
}

// The most compressible file there is, as Mirel stores it, opens again: zeros come close to the
// ratio (RLE blocks) and stay below it. A frame that unpacks to a byte more or less than declared does not open.
TEST(StoredForm, WhatMirelStoresOpensAndADifferentDeclaredSizeDoesNot) {
    std::vector<std::uint8_t> zeros(std::size_t{64} << 20, 0);
    std::vector<std::uint8_t> text;
    for (int i = 0; text.size() < 300000; ++i) {
        const std::string line = "line " + std::to_string(i % 977) + " of a plain text file\n";
        text.insert(text.end(), line.begin(), line.end());
    }
    for (const std::vector<std::uint8_t>* data : {&zeros, &text}) {
        Header header;
        std::vector<std::uint8_t> stored = Stored("file.txt", *data, header);
        ASSERT_TRUE(header.Compressed());
        EXPECT_LE(data->size() + 8, mirel::seal::UnstoredBound(stored.size()));
        for (const std::int64_t off : {-1, 1}) {
            SCOPED_TRACE(off);
            std::vector<std::uint8_t> copy = stored;
            Header wrong = header;
            wrong.dataBytes = static_cast<std::uint64_t>(static_cast<std::int64_t>(wrong.dataBytes) + off);
            SealedContents out;
            EXPECT_EQ(Unstore(copy, wrong, out), UnstoreStatus::Damaged);
        }
        SealedContents out;
        EXPECT_EQ(Unstore(stored, header, out), UnstoreStatus::Ok);
        EXPECT_EQ(out.storedName, "file.txt");
        EXPECT_TRUE(out.data == *data);
        EXPECT_TRUE(std::all_of(stored.begin(), stored.end(), [](std::uint8_t b) { return b == 0; }));  // wiped
    }
}

}  // namespace
