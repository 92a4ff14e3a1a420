#include "coding/keystream.h"

#include <sodium.h>

#include <cstring>

namespace mirel {

static_assert(Keystream::kKeyBytes == crypto_stream_xchacha20_KEYBYTES &&
              Keystream::kNonceBytes == crypto_stream_xchacha20_NONCEBYTES);

Keystream::Keystream(const std::uint8_t* key, std::uint64_t stream) {
    std::memcpy(key_.data(), key, kKeyBytes);
    for (unsigned b = 0; b < 8; ++b) nonce_[b] = static_cast<std::uint8_t>(stream >> (8 * b));
}

Keystream::~Keystream() {
    sodium_memzero(key_.data(), key_.size());
    sodium_memzero(buffer_.data(), sizeof buffer_);
}

void Keystream::Refill() {
    std::memset(buffer_.data(), 0, sizeof buffer_);
    auto* bytes = reinterpret_cast<unsigned char*>(buffer_.data());
    crypto_stream_xchacha20_xor_ic(bytes, bytes, sizeof buffer_, nonce_.data(), block_, key_.data());
    block_ += sizeof buffer_ / 64;
    used_ = 0;
}

}  // namespace mirel
