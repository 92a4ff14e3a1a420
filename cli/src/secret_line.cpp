#include "secret_line.h"

#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace mirelcli {

namespace {
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
constexpr std::size_t kByteOrderMarkSize = 3;
}  // namespace

SecretLine::SecretLine() {
    if (sodium_init() >= 0) bytes_ = static_cast<char*>(sodium_malloc(kMaxBytes));
}

SecretLine::~SecretLine() {
    if (bytes_) sodium_free(bytes_);  // wipes it first
}

SecretLine::Status SecretLine::ReadFrom(int fd) {
    size_ = 0;
    error_ = 0;
    if (!bytes_) {
        error_ = ENOMEM;
        return Status::Failed;
    }
    bool tooLong = false;
    for (;;) {
        char c = 0;
        const ssize_t got = ::read(fd, &c, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error_ = errno;
            sodium_memzero(bytes_, kMaxBytes);
            size_ = 0;
            return Status::Failed;
        }
        if (got == 0 || c == '\n') break;
        if (size_ < kMaxBytes) bytes_[size_++] = c;
        else tooLong = true;  // read to the line's end all the same, so what follows stays in step
    }
    if (size_ > 0 && bytes_[size_ - 1] == '\r') --size_;
    // An editor's byte order mark is no part of what the user types.
    if (size_ >= kByteOrderMarkSize && std::memcmp(bytes_, kByteOrderMark, kByteOrderMarkSize) == 0) {
        std::memmove(bytes_, bytes_ + kByteOrderMarkSize, size_ - kByteOrderMarkSize);
        size_ -= kByteOrderMarkSize;
    }
    sodium_memzero(bytes_ + size_, kMaxBytes - size_);
    if (tooLong) {
        sodium_memzero(bytes_, kMaxBytes);
        size_ = 0;
        return Status::TooLong;
    }
    return size_ == 0 ? Status::Empty : Status::Read;
}

std::optional<mirel::Passphrase> SecretLine::Take() const {
    if (size_ == 0) return std::nullopt;
    return mirel::Passphrase::From(View());
}

}  // namespace mirelcli
