#include "coding/keyed_order.h"

#include <sodium.h>

#include <cstring>

namespace mirel::keyed {

std::size_t BucketCount(std::size_t count) {
    std::size_t buckets = 1;
    while (buckets * kBucketElements < count) buckets <<= 1;
    return buckets;
}

void DrawLabels(const std::uint8_t* orderKey, std::size_t first, std::size_t n, std::uint16_t* labels) {
    static_assert(kLabelBatch % 32 == 0 && kChunkElements % kLabelBatch == 0);
    std::uint8_t nonce[crypto_stream_xchacha20_NONCEBYTES] = {};
    for (unsigned b = 0; b < 8; ++b) nonce[b] = static_cast<std::uint8_t>(kLabelStream >> (8 * b));
    std::uint8_t bytes[2 * kLabelBatch];
    const std::size_t size = (2 * n + 63) / 64 * 64;
    std::memset(bytes, 0, size);
    crypto_stream_xchacha20_xor_ic(bytes, bytes, size, nonce, first / 32, orderKey);
    for (std::size_t i = 0; i < n; ++i)
        labels[i] = static_cast<std::uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    sodium_memzero(bytes, size);
}

}  // namespace mirel::keyed
