// The key's order of a cover's usable elements, shared by the sealed forms. A cover here is only
// a count of elements and which of them are usable; the records are the caller's.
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

#include "coding/keystream.h"
#include "runtime/big_buffer.h"
#include "runtime/work_pool.h"
#include "runtime/work_threads.h"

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
inline std::uint32_t Below(Keystream& stream, std::uint32_t n) {
    std::uint64_t product = std::uint64_t{stream.Next32()} * n;
    if (static_cast<std::uint32_t>(product) < n) {
        const std::uint32_t threshold = (0u - n) % n;
        while (static_cast<std::uint32_t>(product) < threshold) product = std::uint64_t{stream.Next32()} * n;
    }
    return static_cast<std::uint32_t>(product >> 32);
}

}  // namespace keyed

// The order in stages. Counting needs only which elements are usable, so it can run before the
// records can be made (while their costs are worked out, say); filling makes every usable
// element's record, lays the records out by bucket and shuffles each bucket. `elements` has
// `count` and `Usable(e)`; the key must outlive the object. Count and Fill run a stage on
// `threads` threads (0: WorkerThreads()); the steps below let a caller share the same work out
// among other tasks (see RunSteps): CountChunk for every chunk, then Place, then CopyChunk for
// every chunk, then ShuffleGroup for every group. The order is the same however it runs.
template <typename Elements>
class KeyedOrder {
public:
    KeyedOrder(const Elements& elements, const std::uint8_t* orderKey, unsigned threads = 0)
        : elements_(elements), orderKey_(orderKey), count_(elements.count),
          buckets_(keyed::BucketCount(elements.count)),
          chunks_((elements.count + keyed::kChunkElements - 1) / keyed::kChunkElements), at_(chunks_ * buckets_) {
        if (threads == 0) threads = WorkerThreads();
        threads_ = static_cast<unsigned>(std::clamp<std::size_t>(chunks_, 1, threads));
    }

    void Count() {
        ParallelFor(chunks_, 1, [&](std::size_t chunk) { CountChunk(chunk); }, threads_);
        Place();
    }

    // After Count: the usable elements.
    std::uint64_t Size() const { return start_.empty() ? 0 : start_.back(); }

    // After Count, once: makeRecord(e) is called once for each usable element, from several
    // threads at once. The records go into `storage` when its capacity is enough (see
    // Prefaulted).
    template <typename Record, typename MakeRecord>
    BigBuffer<Record> Fill(MakeRecord makeRecord, BigBuffer<Record> storage = {}) {
        BigBuffer<Record> records = std::move(storage);
        records.resize(Size());
        ParallelFor(chunks_, 1, [&](std::size_t chunk) { CopyChunk(records.data(), chunk, makeRecord); }, threads_);
        ParallelFor(ShuffleGroups(), 1, [&](std::size_t group) { ShuffleGroup(records.data(), group); }, threads_);
        return records;
    }

    std::size_t Chunks() const { return chunks_; }

    // The chunk's count per bucket.
    void CountChunk(std::size_t chunk) {
        std::uint64_t* mine = at_.data() + chunk * buckets_;
        std::fill(mine, mine + buckets_, 0);
        ForEachLabel(chunk, [&](std::size_t, std::size_t b) { ++mine[b]; });
    }

    // Once every chunk is counted: where each chunk's records of each bucket go.
    void Place() {
        start_.assign(buckets_ + 1, 0);
        std::uint64_t total = 0;
        for (std::size_t b = 0; b < buckets_; ++b) {
            start_[b] = total;
            for (std::size_t chunk = 0; chunk < chunks_; ++chunk) {
                const std::uint64_t n = at_[chunk * buckets_ + b];
                at_[chunk * buckets_ + b] = total;
                total += n;
            }
        }
        start_[buckets_] = total;
    }

    // The chunk's records into their buckets; `records` holds Size() of them.
    template <typename Record, typename MakeRecord>
    void CopyChunk(Record* records, std::size_t chunk, MakeRecord& makeRecord) {
        std::uint64_t* fill = at_.data() + chunk * buckets_;
        ForEachLabel(chunk, [&](std::size_t e, std::size_t b) { records[fill[b]++] = makeRecord(e); });
    }

    // Buckets shuffle in groups, few enough to hand out one at a time.
    static constexpr std::size_t kGroupBuckets = 16;
    std::size_t ShuffleGroups() const { return (buckets_ + kGroupBuckets - 1) / kGroupBuckets; }

    // Once every chunk is copied: Fisher-Yates in each bucket of the group.
    template <typename Record>
    void ShuffleGroup(Record* records, std::size_t group) const {
        using namespace keyed;
        for (std::size_t b = group * kGroupBuckets, end = std::min(buckets_, b + kGroupBuckets); b < end; ++b) {
            Keystream shuffle(orderKey_, kShuffleStreamBase + b);
            Record* part = records + start_[b];
            for (auto i = static_cast<std::uint32_t>(start_[b + 1] - start_[b]); i > 1; --i)
                std::swap(part[i - 1], part[Below(shuffle, i)]);
        }
    }

private:
    template <typename Visit>
    void ForEachLabel(std::size_t chunk, Visit visit) const {
        using namespace keyed;
        const auto mask = static_cast<std::uint16_t>(buckets_ - 1);
        std::uint16_t labels[kLabelBatch];
        const std::size_t end = std::min(count_, (chunk + 1) * kChunkElements);
        for (std::size_t first = chunk * kChunkElements; first < end; first += kLabelBatch) {
            const std::size_t n = std::min(kLabelBatch, end - first);
            DrawLabels(orderKey_, first, n, labels);
            for (std::size_t i = 0; i < n; ++i)
                if (elements_.Usable(first + i)) visit(first + i, labels[i] & mask);
        }
    }

    Elements elements_;
    const std::uint8_t* orderKey_;
    std::size_t count_, buckets_, chunks_;
    unsigned threads_ = 1;
    BigBuffer<std::uint64_t> at_;
    std::vector<std::uint64_t> start_;
};

// Steps (see RunSteps) that build the records of several orders side by side, stage by stage
// across the orders, so that no thread waits while another order has work: each order's chunks
// counted; then, once all are counted, its buckets placed; then its records' memory mapped, in
// slices that several threads fault in at once; then, once that is done and Ready() has been
// called `needs` times (for what the records are made from), each chunk's records copied, made by recordsFor(p), which returns the order's
// makeRecord; then, once every chunk is copied, its buckets shuffled. Take(p) gives order p's
// records after RunSteps. The object must outlive RunSteps.
template <typename Elements, typename Record>
class OrderSteps {
public:
    explicit OrderSteps(std::vector<KeyedOrder<Elements>> orders)
        : orders_(std::move(orders)), records_(orders_.size()), counted_(orders_.size()), placed_(orders_.size()),
          ready_(orders_.size()), copied_(orders_.size()) {}

    void Ready() {
        for (auto& ready : ready_) ++ready;
    }

    template <typename RecordsFor>
    void AddTo(std::vector<Step>& steps, std::size_t needs, RecordsFor recordsFor) {
        const std::size_t parts = orders_.size();
        for (std::size_t p = 0; p < parts; ++p)
            for (std::size_t chunk = 0; chunk < orders_[p].Chunks(); ++chunk)
                steps.push_back({[this, p, chunk] { orders_[p].CountChunk(chunk), ++counted_[p]; }});
        for (std::size_t p = 0; p < parts; ++p)
            steps.push_back({[this, p] {
                                 orders_[p].Place();
                                 records_[p] = BigBuffer<Record>(orders_[p].Size());
                                 ++placed_[p];
                             },
                             &counted_[p], orders_[p].Chunks()});
        // The page faults, which cost far more than the writes that follow, taken by threads
        // that may have nothing better to do, and not later in the copies.
        for (std::size_t p = 0; p < parts; ++p)
            for (std::size_t slice = 0; slice < kFaultSlices; ++slice)
                steps.push_back({[this, p, slice] {
                                     auto* bytes = reinterpret_cast<volatile unsigned char*>(records_[p].data());
                                     const std::size_t size = records_[p].size() * sizeof(Record);
                                     for (std::size_t at = size * slice / kFaultSlices / 4096 * 4096;
                                          at < size * (slice + 1) / kFaultSlices; at += 4096)
                                         bytes[at] = 0;
                                     ++ready_[p];
                                 },
                                 &placed_[p], 1});
        for (std::size_t p = 0; p < parts; ++p)
            for (std::size_t chunk = 0; chunk < orders_[p].Chunks(); ++chunk)
                steps.push_back({[this, p, chunk, recordsFor] {
                                     auto makeRecord = recordsFor(p);
                                     orders_[p].CopyChunk(records_[p].data(), chunk, makeRecord);
                                     ++copied_[p];
                                 },
                                 &ready_[p], needs + kFaultSlices});
        for (std::size_t p = 0; p < parts; ++p)
            for (std::size_t group = 0; group < orders_[p].ShuffleGroups(); ++group)
                steps.push_back({[this, p, group] { orders_[p].ShuffleGroup(records_[p].data(), group); }, &copied_[p],
                                 orders_[p].Chunks()});
    }

    BigBuffer<Record> Take(std::size_t p) { return std::move(records_[p]); }

private:
    std::vector<KeyedOrder<Elements>> orders_;
    std::vector<BigBuffer<Record>> records_;
    static constexpr std::size_t kFaultSlices = 8;
    std::vector<std::atomic<std::size_t>> counted_, placed_, ready_, copied_;
};

// Every usable element's record in the key's order, both stages at once.
template <typename Record, typename Elements, typename MakeRecord>
BigBuffer<Record> InKeyedOrder(const Elements& elements, const std::uint8_t* orderKey, MakeRecord makeRecord,
                               unsigned threads = 0) {
    KeyedOrder<Elements> order(elements, orderKey, threads);
    order.Count();
    return order.template Fill<Record>(makeRecord);
}

}  // namespace mirel
