// The key's order of a carrier's usable elements, shared by the sealed forms.
//
// A bucketed keyed shuffle: every element draws one of B buckets (B a power of two, about
// 2^16 elements a bucket) from the order key's label stream, which gives element e the 16-bit
// word e whatever is usable; a counting pass sizes the buckets; a copy pass puts each usable
// element's record into its bucket in picture order; then each bucket is shuffled in cache by
// Fisher-Yates under a keystream of its own. The picture is read in order and the writes go to
// B sequential streams, so a big picture costs no random reads. Labels are independent and the
// in-bucket shuffles uniform, so the order is a uniform permutation of the usable elements
// (given the bucket sizes, every assignment of elements to buckets is equally likely, whatever
// each bucket's chance). Every random draw has a fixed place in its stream, so the passes run
// over chunks and buckets on several threads and the order does not depend on how many.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "big_buffer.h"
#include "seal_core.h"
#include "work_threads.h"

namespace mirel {

namespace keyed {

// Elements a bucket holds on average at most: its records stay in cache while it is shuffled.
inline constexpr std::size_t kBucketElements = std::size_t{1} << 16;
// Elements of one chunk of the counting and copy passes: a multiple of the 32 labels in a
// keystream block.
inline constexpr std::size_t kChunkElements = std::size_t{1} << 20;
// Labels come from the order key's stream 1; bucket b shuffles with stream 2 x 2^32 + b.
inline constexpr std::uint64_t kLabelStream = 1;
inline constexpr std::uint64_t kShuffleStreamBase = std::uint64_t{2} << 32;
// Labels drawn at a time.
inline constexpr std::size_t kLabelBatch = 4096;

// Buckets for `count` elements: a power of two, count / 2^16 rounded up to one.
std::size_t BucketCount(std::size_t count);

// The 16-bit labels of elements [first, first + n): first a multiple of 32, n at most kLabelBatch.
void DrawLabels(const std::uint8_t* orderKey, std::size_t first, std::size_t n, std::uint16_t* labels);

// Uniform in [0, n) for 0 < n < 2^32, the same draws and result as Keystream::Below32, which
// rejects a product whose low half is under 2^32 mod n; that remainder (a division) is only
// worked out when the low half is under n, which is rare.
inline std::uint32_t Below(seal::Keystream& stream, std::uint32_t n) {
    std::uint64_t product = std::uint64_t{stream.Next32()} * n;
    if (static_cast<std::uint32_t>(product) < n) {
        const std::uint32_t threshold = (0u - n) % n;
        while (static_cast<std::uint32_t>(product) < threshold) product = std::uint64_t{stream.Next32()} * n;
    }
    return static_cast<std::uint32_t>(product >> 32);
}

}  // namespace keyed

// Every usable element's record in the key's order. `elements` has `count` and `Usable(e)`;
// makeRecord(e) is called once for each usable element, from several threads at once.
// `threads` = 0: as many as WorkerThreads(); the order is the same for any number.
template <typename Record, typename Elements, typename MakeRecord>
BigBuffer<Record> InKeyedOrder(const Elements& elements, const std::uint8_t* orderKey, MakeRecord makeRecord,
                               unsigned threads = 0) {
    using namespace keyed;
    const std::size_t count = elements.count;
    const std::size_t buckets = BucketCount(count);
    const std::uint16_t mask = static_cast<std::uint16_t>(buckets - 1);
    const std::size_t chunks = (count + kChunkElements - 1) / kChunkElements;
    if (threads == 0) threads = WorkerThreads();
    threads = static_cast<unsigned>(std::clamp<std::size_t>(chunks, 1, threads));

    // Each chunk's count per bucket, then where its records of each bucket go.
    BigBuffer<std::uint64_t> at(chunks * buckets);
    const auto forEachLabel = [&](std::size_t chunk, auto visit) {
        std::uint16_t labels[kLabelBatch];
        const std::size_t end = std::min(count, (chunk + 1) * kChunkElements);
        for (std::size_t first = chunk * kChunkElements; first < end; first += kLabelBatch) {
            const std::size_t n = std::min(kLabelBatch, end - first);
            DrawLabels(orderKey, first, n, labels);
            for (std::size_t i = 0; i < n; ++i)
                if (elements.Usable(first + i)) visit(first + i, labels[i] & mask);
        }
    };
    {
        std::atomic<std::size_t> next{0};
        RunOnThreads(threads, [&] {
            for (std::size_t chunk; (chunk = next++) < chunks;) {
                std::uint64_t* mine = at.data() + chunk * buckets;
                std::fill(mine, mine + buckets, 0);
                forEachLabel(chunk, [&](std::size_t, std::size_t b) { ++mine[b]; });
            }
        });
    }
    std::vector<std::uint64_t> start(buckets + 1, 0);
    {
        std::uint64_t total = 0;
        for (std::size_t b = 0; b < buckets; ++b) {
            start[b] = total;
            for (std::size_t chunk = 0; chunk < chunks; ++chunk) {
                const std::uint64_t n = at[chunk * buckets + b];
                at[chunk * buckets + b] = total;
                total += n;
            }
        }
        start[buckets] = total;
    }
    BigBuffer<Record> records(start[buckets]);
    {
        std::atomic<std::size_t> next{0};
        RunOnThreads(threads, [&] {
            for (std::size_t chunk; (chunk = next++) < chunks;) {
                std::uint64_t* fill = at.data() + chunk * buckets;
                forEachLabel(chunk, [&](std::size_t e, std::size_t b) { records[fill[b]++] = makeRecord(e); });
            }
        });
    }
    {
        std::atomic<std::size_t> next{0};
        RunOnThreads(threads, [&] {
            for (std::size_t b; (b = next++) < buckets;) {
                seal::Keystream shuffle(orderKey, kShuffleStreamBase + b);
                Record* part = records.data() + start[b];
                for (auto i = static_cast<std::uint32_t>(start[b + 1] - start[b]); i > 1; --i)
                    std::swap(part[i - 1], part[Below(shuffle, i)]);
            }
        });
    }
    return records;
}

}  // namespace mirel
