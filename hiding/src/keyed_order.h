// The key's order of a carrier's usable elements, shared by the sealed forms.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "big_buffer.h"
#include "seal_core.h"

namespace mirel {

inline constexpr std::size_t kBucketElements = std::size_t{1} << 16;
inline constexpr std::uint64_t kBucketStream = 1;
inline constexpr std::uint64_t kInBucketStream = 2;

// What each usable element contributes, laid out in the key's order: every element draws one
// of ceil(n / 2^16) buckets from the order stream, a counting pass sizes the buckets, a second
// pass copies each element's record into its bucket in picture order, and then each bucket is
// shuffled in place. The picture is read in order and every bucket fits in cache, so a big
// picture costs no random reads, and the order is a uniform permutation all the same.
// `elements` has `count` and `Usable(e)`.
template <typename Record, typename Elements, typename MakeRecord>
BigBuffer<Record> InKeyedOrder(const Elements& elements, const std::uint8_t* orderKey, MakeRecord makeRecord) {
    using seal::Keystream;
    std::uint64_t usable = 0;
    for (std::size_t e = 0; e < elements.count; ++e) usable += elements.Usable(e);
    const std::uint64_t buckets = std::max<std::uint64_t>(1, (usable + kBucketElements - 1) / kBucketElements);
    const auto bucketOf = [buckets](std::uint32_t r) { return static_cast<std::size_t>((std::uint64_t{r} * buckets) >> 32); };

    std::vector<std::uint64_t> start(buckets + 1, 0);
    {
        Keystream labels(orderKey, kBucketStream);
        for (std::size_t e = 0; e < elements.count; ++e)
            if (elements.Usable(e)) ++start[bucketOf(labels.Next32()) + 1];
    }
    for (std::size_t b = 0; b < buckets; ++b) start[b + 1] += start[b];
    BigBuffer<Record> records(usable);
    {
        std::vector<std::uint64_t> fill(start.begin(), start.end() - 1);
        Keystream labels(orderKey, kBucketStream);
        for (std::size_t e = 0; e < elements.count; ++e)
            if (elements.Usable(e)) records[fill[bucketOf(labels.Next32())]++] = makeRecord(e);
    }
    Keystream shuffle(orderKey, kInBucketStream);
    for (std::size_t b = 0; b < buckets; ++b) {
        Record* part = records.data() + start[b];
        for (auto i = static_cast<std::uint32_t>(start[b + 1] - start[b]); i > 1; --i)
            std::swap(part[i - 1], part[shuffle.Below32(i)]);
    }
    return records;
}

}  // namespace mirel
