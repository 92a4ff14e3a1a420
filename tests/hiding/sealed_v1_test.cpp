// Mirel Sealed format version 1 over sample buffers: what the program wrote before version 2,
// which Open must keep reading, sealed here by version 1's writer (test support). Most cases run at libsodium's smallest Argon2id cost, which the
// cost-taking entry points allow; one test goes through Seal/Open at the format's real cost.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstdint>
#include <string>
#include <vector>

#include "hiding/sealed.h"
#include "hiding/sealed_cost.h"
#include "sealed_v1_writer.h"

namespace {

using mirel::OpenStatus;
using mirel::Passphrase;
using mirel::SealedContents;
using mirel::SealStatus;
using Samples = std::vector<std::uint8_t>;

// SealCheap and OpenCheap both pass this one cost. It feeds the key derivation, so a round trip
// only works when both sides use the same value.
constexpr auto kCheap = mirel::kSealedCheapKdfCost;

// A xorshift step that updates the caller's state in place. The sequence is fixed by the seed, so
// failures repeat from run to run. Seeds must be nonzero, because zero maps to zero and every draw
// after it would be zero too.
std::uint32_t NextRandom(std::uint32_t& x) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    return x;
}

// A width x height RGB picture of noisy mid tones with every fourth sample or so at one of the
// edge values 0, 1, 254 and 255, which LSB matching must treat with care.
Samples Picture(std::uint32_t width, std::uint32_t height, std::uint32_t seed = 12345) {
    // Widened before multiplying, so the product is not computed in 32 bits.
    Samples samples(std::size_t{width} * height * 3);
    for (auto& s : samples) {
        // The seed is a by-value parameter and advances only within this call, so equal arguments
        // give equal pictures.
        const std::uint32_t r = NextRandom(seed);
        static constexpr std::uint8_t kEdges[] = {0, 1, 254, 255};
        // The low four bits pick the kind of sample: r % 16 == 2 gives 254, while 4 to 15 give a
        // mid tone. The tone comes from the bits above the low eight and spans 40 to 209, so one
        // step up or down never brings it near an edge value.
        s = r % 16 < 4 ? kEdges[r % 16] : static_cast<std::uint8_t>(40 + (r >> 8) % 170);
    }
    return samples;
}

// Repeatable like Picture: tests call Bytes again with the same size and seed to get the expected
// data instead of keeping a copy.
std::vector<std::uint8_t> Bytes(std::size_t size, std::uint32_t seed = 7) {
    std::vector<std::uint8_t> bytes(size);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(NextRandom(seed) >> 5);
    return bytes;
}

// The text must not be empty: From returns an empty optional for it, and that must not be
// dereferenced.
Passphrase Phrase(const char* text) { return *Passphrase::From(text); }

// Seals in place, so a test that compares before and after has to keep its own copy of the
// picture.
SealStatus SealCheap(Samples& samples, const Passphrase& passphrase, const std::string& name,
                     const std::vector<std::uint8_t>& data) {
    return mirel::SealV1WithCost(samples.data(), samples.size(), passphrase, name, data.data(), data.size(), kCheap);
}

OpenStatus OpenCheap(const Samples& samples, const Passphrase& passphrase, SealedContents& out) {
    return mirel::OpenWithCost(samples.data(), samples.size(), passphrase, out, kCheap);
}

// Returns indices in ascending order, so front() and back() are the first and last changed
// samples. The second buffer must be at least as long as the first.
std::vector<std::size_t> ChangedSamples(const Samples& before, const Samples& after) {
    std::vector<std::size_t> changed;
    for (std::size_t i = 0; i < before.size(); ++i)
        if (before[i] != after[i]) changed.push_back(i);
    return changed;
}

// Sealing only ever moves a usable sample by one and never reaches 0 or 255.
void ExpectLsbMatching(const Samples& before, const Samples& after) {
    for (std::size_t i = 0; i < before.size(); ++i) {
        // Held as int so that failure messages print numbers rather than characters.
        const int from = before[i], to = after[i];
        if (from == 0 || from == 255) {
            ASSERT_EQ(to, from) << "unusable sample " << i << " was changed";
        } else {
            ASSERT_LE(std::abs(to - from), 1) << "sample " << i;
            // A sample pushed from 1 to 0 would drop out of the usable ones, and every later
            // usable sample would then be counted at a different place.
            ASSERT_TRUE(to != 0 && to != 255) << "sample " << i << " went from " << from << " to " << to;
        }
    }
}

TEST(SealedV1, RoundTripsNameAndDataWithLsbMatchingOnly) {
    const Samples clean = Picture(64, 48);
    const std::uint64_t capacity = mirel::SealedCapacityV1(clean.data(), clean.size());
    // Also keeps the subtraction in the last case below from wrapping, since the capacity is
    // unsigned.
    ASSERT_GT(capacity, 100u);
    const Passphrase passphrase = Phrase("correct horse battery staple");
    // Name and data share the capacity. The name "full.bin" takes 8 bytes, so capacity - 8 bytes
    // of data fill the picture to the last byte.
    struct Case {
        const char* what;
        std::string name;
        std::size_t dataSize;
    } cases[] = {
        {"empty data", "empty.txt", 0},
        {"empty name and data", "", 0},
        {"small file", "notes.pdf", 40},
        {"exactly the capacity", "full.bin", static_cast<std::size_t>(capacity) - 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Samples samples = clean;
        const auto data = Bytes(c.dataSize);
        ASSERT_EQ(SealCheap(samples, passphrase, c.name, data), SealStatus::Ok);
        ExpectLsbMatching(clean, samples);
        // Holds for the empty payload too: a random salt, the sealed header and the body's tag are
        // written whatever the size.
        EXPECT_FALSE(ChangedSamples(clean, samples).empty());

        SealedContents out;
        ASSERT_EQ(OpenCheap(samples, passphrase, out), OpenStatus::Ok);
        EXPECT_EQ(out.storedName, c.name);
        EXPECT_EQ(out.data, data);
    }
}

TEST(SealedV1, EdgeValuesMoveOnlyInwardAndUnusableSamplesStayPut) {
    // Only 1, 254, 0 and 255 (and enough of them): 1 can only become 2 and 254 only 253.
    Samples clean(3 * 4000);
    std::uint32_t seed = 99;
    // About half of the 12000 samples come out as 1 or 254, the only ones here that can carry
    // anything.
    for (auto& s : clean) s = std::array<std::uint8_t, 4>{0, 1, 254, 255}[NextRandom(seed) % 4];
    Samples samples = clean;
    const Passphrase passphrase = Phrase("edge");
    ASSERT_EQ(SealCheap(samples, passphrase, "e", Bytes(50)), SealStatus::Ok);
    const auto changed = ChangedSamples(clean, samples);
    ASSERT_FALSE(changed.empty());
    for (const std::size_t i : changed) {
        // Both moves flip the low bit, 1 to 2 clearing it and 254 to 253 setting it, so a sample
        // with only one direction open can still take either bit value.
        ASSERT_TRUE((clean[i] == 1 && samples[i] == 2) || (clean[i] == 254 && samples[i] == 253))
            << "sample " << i << ": " << int{clean[i]} << " -> " << int{samples[i]};
    }
    SealedContents out;
    ASSERT_EQ(OpenCheap(samples, passphrase, out), OpenStatus::Ok);
    EXPECT_EQ(out.data, Bytes(50));
}

TEST(SealedV1, CapacityIsExactAndCountsUsableSamplesOnly) {
    const Samples clean = Picture(40, 30);
    const std::uint64_t capacity = mirel::SealedCapacityV1(clean.data(), clean.size());
    ASSERT_GT(capacity, 10u);
    const Passphrase passphrase = Phrase("cap");
    const std::string name = "n.bin";

    Samples samples = clean;
    // One byte too many: 5 for the name plus capacity - 4 of data makes capacity + 1.
    EXPECT_EQ(SealCheap(samples, passphrase, name, Bytes(capacity - name.size() + 1)), SealStatus::TooBig);
    EXPECT_EQ(samples, clean) << "a refused seal leaves the picture alone";
    // Here the name alone is too long. The writer has to test that before it computes capacity
    // minus name length, which would wrap around and let the data through.
    EXPECT_EQ(SealCheap(samples, passphrase, std::string(capacity + 1, 'x'), {}), SealStatus::TooBig);
    ASSERT_EQ(SealCheap(samples, passphrase, name, Bytes(capacity - name.size())), SealStatus::Ok);
    SealedContents out;
    ASSERT_EQ(OpenCheap(samples, passphrase, out), OpenStatus::Ok);
    EXPECT_EQ(out.data.size(), capacity - name.size());

    // Samples at 0 and 255 add nothing; a picture with no room at all refuses even an empty file.
    Samples padded = clean;
    // The zeros go in the middle, so usable samples after them shift position, yet their number
    // and order stay the same.
    padded.insert(padded.begin() + 100, 3000, 0);
    padded.insert(padded.end(), 3000, 255);
    EXPECT_EQ(mirel::SealedCapacityV1(padded.data(), padded.size()), capacity);
    Samples flat(30000, 255);
    EXPECT_EQ(mirel::SealedCapacityV1(flat.data(), flat.size()), 0u);
    // An empty name and empty data do not exceed a capacity of 0, so the size comparison alone
    // would accept them. The writer's separate check that an empty payload fits is what refuses
    // here.
    EXPECT_EQ(SealCheap(flat, passphrase, "", {}), SealStatus::TooBig);
    Samples none;
    EXPECT_EQ(mirel::SealedCapacityV1(none.data(), 0), 0u);
    EXPECT_EQ(SealCheap(none, passphrase, "", {}), SealStatus::TooBig);
}

// Every way a reader can fail to find the contents gives the same answer and leaves `out` alone.
TEST(SealedV1, WrongPassphraseCleanPictureAndDamageAllGiveNotFound) {
    const std::uint32_t width = 80, height = 60;
    const Samples clean = Picture(width, height);
    Samples sealed = clean;
    const Passphrase passphrase = Phrase("open sesame");
    ASSERT_EQ(SealCheap(sealed, passphrase, "secret.txt", Bytes(120)), SealStatus::Ok);

    const auto expectNotFound = [&](const Samples& samples, const Passphrase& p, const std::string& what) {
        // Filled with marker values first, so that a failed open which clears or partly fills the
        // result shows up.
        SealedContents out{"untouched", {1, 2, 3}};
        EXPECT_EQ(OpenCheap(samples, p, out), OpenStatus::NotFound) << what;
        EXPECT_EQ(out.storedName, "untouched") << what;
        EXPECT_EQ(out.data, (std::vector<std::uint8_t>{1, 2, 3})) << what;
    };
    expectNotFound(sealed, Phrase("open sesame!"), "wrong passphrase");
    expectNotFound(sealed, Phrase("Open sesame"), "passphrase differing in case");
    expectNotFound(clean, passphrase, "clean picture");
    expectNotFound(Picture(width, height, 777), passphrase, "another clean picture");

    // A cropped column shifts every later sample; a shortened buffer drops the tail.
    Samples cropped;
    // Each row keeps 79 of its 80 pixels, that is 237 of 240 samples.
    for (std::uint32_t y = 0; y < height; ++y)
        cropped.insert(cropped.end(), sealed.begin() + 3 * (y * width), sealed.begin() + 3 * (y * width + width - 1));
    expectNotFound(cropped, passphrase, "one column cropped");
    expectNotFound(Samples(sealed.begin(), sealed.end() - 3 * width), passphrase, "last row cut off");

    // Every sample the seal changed carries a bit of the salt, header or body: moving any one of
    // them back is noticed.
    const auto changed = ChangedSamples(clean, sealed);
    // Guards the loop below against passing with little or nothing to try.
    ASSERT_GT(changed.size(), 100u);
    for (const std::size_t i : changed) {
        Samples damaged = sealed;
        damaged[i] = clean[i];
        expectNotFound(damaged, passphrase, "changed sample " + std::to_string(i) + " restored");
        // The lambda's checks do not end the test, so stop at the first failure instead of running
        // a key derivation and reporting for each remaining sample.
        if (HasFailure()) break;
    }
    // And a low bit flipped in place (keeping the sample usable) anywhere among them.
    for (const std::size_t i :
         {changed.front(), changed[changed.size() / 3], changed[changed.size() / 2], changed.back()}) {
        Samples damaged = sealed;
        // A plain xor would turn 254 into 255 and 1 into 0, both unusable, and the damage would
        // then be a shift of the layout rather than one wrong bit. So 254 becomes 253, and a 1
        // that became 0 is set to 2 on the next line.
        damaged[i] = static_cast<std::uint8_t>(damaged[i] == 254 ? 253 : damaged[i] ^ 1u);
        if (damaged[i] == 0) damaged[i] = 2;
        expectNotFound(damaged, passphrase, "low bit of sample " + std::to_string(i) + " flipped");
    }
}

// Against one change in two hidden bits when every bit takes a sample of its own.
TEST(SealedV1, ASmallPayloadInABigPictureChangesFewSamples) {
    const Samples clean = Picture(400, 300);
    Samples samples = clean;
    const auto data = Bytes(1000);
    const Passphrase passphrase = Phrase("sparse");
    ASSERT_EQ(SealCheap(samples, passphrase, "d", data), SealStatus::Ok);
    ExpectLsbMatching(clean, samples);
    const std::size_t changes = ChangedSamples(clean, samples).size();
    // The limit is 2000 changes for 8000 data bits, where one sample per bit would need about
    // 4000. A group of 2^k - 1 samples carries k bits with at most one change: with k = 4, 15
    // samples take 4 bits. The name, header, salt and tags count towards the limit too, so the
    // test needs the wide codes that a big picture has room for.
    EXPECT_LT(changes, 8 * data.size() / 4);
    SealedContents out;
    ASSERT_EQ(OpenCheap(samples, passphrase, out), OpenStatus::Ok);
    EXPECT_EQ(out.data, data);
}

TEST(SealedV1, SealingTwiceUsesAFreshSaltAndTheLastSealWins) {
    const Samples clean = Picture(48, 48);
    const Passphrase passphrase = Phrase("salt");
    Samples first = clean, second = clean;
    ASSERT_EQ(SealCheap(first, passphrase, "a", Bytes(30)), SealStatus::Ok);
    ASSERT_EQ(SealCheap(second, passphrase, "a", Bytes(30)), SealStatus::Ok);
    EXPECT_NE(first, second) << "same passphrase, same data, yet different bits";

    // Seals over the picture that already holds "a", without going back to the clean one.
    ASSERT_EQ(SealCheap(first, Phrase("other"), "b", Bytes(20, 3)), SealStatus::Ok);
    SealedContents out;
    ASSERT_EQ(OpenCheap(first, Phrase("other"), out), OpenStatus::Ok);
    EXPECT_EQ(out.storedName, "b");
}

TEST(SealedV1, OpensOnlyAtTheCostItWasSealedWith) {
    const Samples clean = Picture(40, 40);
    Samples samples = clean;
    const Passphrase passphrase = Phrase("cost");
    ASSERT_EQ(SealCheap(samples, passphrase, "c", Bytes(10)), SealStatus::Ok);
    SealedContents out;
    // The writer's header holds the version, code width and lengths but not the cost, so a reader
    // with another cost derives other keys and gets the same answer as for a wrong passphrase.
    EXPECT_EQ(mirel::OpenWithCost(samples.data(), samples.size(), passphrase, out, {2, 8192}), OpenStatus::NotFound);
}

TEST(Passphrase, RefusesEmptyTextAndMovesOwnership) {
    EXPECT_FALSE(Passphrase::From("").has_value());
    // A default string_view has a null data pointer as well as no length.
    EXPECT_FALSE(Passphrase::From(std::string_view()).has_value());

    // The explicit length keeps the zero byte inside the phrase; read as a C string it would end
    // after "a".
    auto holder = Passphrase::From(std::string_view("a\0b", 3));
    ASSERT_TRUE(holder.has_value());
    EXPECT_EQ(std::string(holder->Data(), holder->Size()), std::string("a\0b", 3));

    Passphrase moved = std::move(*holder);
    // Reading the moved-from object is deliberate: it must be empty, and the calls below depend on
    // that.
    EXPECT_TRUE(holder->Empty());
    EXPECT_EQ(std::string(moved.Data(), moved.Size()), std::string("a\0b", 3));

    Samples samples = Picture(40, 40);
    const Samples clean = samples;
    // The writer checks for an empty passphrase before it scans or changes the picture, hence the
    // untouched samples.
    EXPECT_EQ(SealCheap(samples, *holder, "x", Bytes(5)), SealStatus::Failed);
    EXPECT_EQ(samples, clean);
    ASSERT_EQ(SealCheap(samples, moved, "x", Bytes(5)), SealStatus::Ok);
    SealedContents out;
    EXPECT_EQ(OpenCheap(samples, *holder, out), OpenStatus::NotFound);
    EXPECT_EQ(OpenCheap(samples, moved, out), OpenStatus::Ok);

    Passphrase assigned = Phrase("other");
    // The target already holds a phrase, so this covers replacement; opening then works only if
    // "other" is gone.
    assigned = std::move(moved);
    EXPECT_EQ(OpenCheap(samples, assigned, out), OpenStatus::Ok);
}

// The public entry points at the format's own cost: three derivations of about a second each.
TEST(SealedV1, PublicSealAndOpenAtTheFormatCost) {
    Samples samples = Picture(128, 128);
    const auto data = Bytes(200);
    const Passphrase passphrase = Phrase("real cost");
    // Seal takes width and height, while Open takes the flat sample count, here 128 * 128 * 3 =
    // 49152.
    ASSERT_EQ(mirel::Seal(samples.data(), 128, 128, passphrase, "real.bin", data.data(), data.size()), SealStatus::Ok);
    SealedContents out;
    ASSERT_EQ(mirel::Open(samples.data(), samples.size(), passphrase, out), OpenStatus::Ok);
    EXPECT_EQ(out.storedName, "real.bin");
    EXPECT_EQ(out.data, data);
    EXPECT_EQ(OpenCheap(samples, passphrase, out), OpenStatus::NotFound) << "the cheap cost is another key";
    // Differs from the right phrase only in the case of its last letter.
    EXPECT_EQ(mirel::Open(samples.data(), samples.size(), Phrase("real cosT"), out), OpenStatus::NotFound);
}

}  // namespace
