/*
 * Serves bytes to the picture readers from either a memory span or a file descriptor, behind one
 * buffer window that starts at offset base_. A span is a window that already holds everything, so
 * it never refills; a file slides the window forward through ReadFile, and Seek either moves
 * inside it or drops it. Whole turns a file source into a span for good. The Pic functions at the
 * end wrap this for callers, turning failures into a null pointer or a zero count.
 */
#include "source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "internal.h"

// Null data still gets a non-null memory_ with length 0, so Opened() and InMemory() hold and reads
// simply report the end.
PicSource::PicSource(const std::uint8_t* data, std::size_t size) noexcept
    : memory_(data ? data : reinterpret_cast<const std::uint8_t*>("")),
      size_(static_cast<std::int64_t>(data ? size : 0)),
      buf_(memory_),
      len_(data ? size : 0) {}

PicSource::PicSource(const char* path) noexcept {
    if (!path) return;
    do fd_ = ::open(path, O_RDONLY | O_CLOEXEC);
    while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) return;
    struct stat info {};
    // Anything but a regular file keeps size_ at -1, which Whole refuses and Size() passes on as
    // unknown.
    if (::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode)) size_ = info.st_size;
    own_.reset(new (std::nothrow) std::uint8_t[kBufferBytes]);
    if (!own_) {
        ::close(fd_);
        fd_ = -1;
        // Set after close(), which may change errno itself; PicOpenFile tells lack of memory from
        // a failed open by this value.
        errno = ENOMEM;
        return;
    }
    capacity_ = kBufferBytes;
    buf_ = own_.get();
}

PicSource::~PicSource() {
    if (fd_ >= 0) ::close(fd_);
}

std::size_t PicSource::ReadFile(std::uint8_t* dst, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        const ssize_t got = ::read(fd_, dst + done, n - done);
        if (got < 0 && errno == EINTR) continue;
        // End of file and a read error both end the loop, so callers see either one as a short
        // count.
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    filePos_ += done;
    return done;
}

bool PicSource::Refill() {
    if (memory_ || fd_ < 0) return false;
    // Callers have used up the window, so adding len_ before clearing it leaves Tell() unchanged.
    base_ += len_;
    pos_ = len_ = 0;
    if (stuck_) return false;
    len_ = ReadFile(own_.get(), capacity_);
    buf_ = own_.get();
    return len_ > 0;
}

std::size_t PicSource::ReadSlow(std::uint8_t* dst, std::size_t n) {
    // ReadSome comes here only when n exceeds what is buffered, so the whole remainder fits in
    // dst.
    std::size_t done = len_ - pos_;
    std::memcpy(dst, buf_ + pos_, done);
    pos_ = len_;
    if (memory_ || fd_ < 0) return done;
    // What a whole buffer would not hold goes straight to its place.
    if (n - done >= capacity_ / 4 && !stuck_) {
        base_ += len_;
        len_ = pos_ = 0;
        const std::size_t got = ReadFile(dst + done, n - done);
        base_ += got;
        return done + got;
    }
    while (done < n && Refill()) {
        const std::size_t take = n - done < len_ ? n - done : len_;
        std::memcpy(dst + done, buf_, take);
        pos_ = take;
        done += take;
    }
    return done;
}

bool PicSource::Seek(std::uint64_t offset) {
    // The window's end counts as inside: with base_ 65536 and len_ 100, offset 65636 is accepted
    // and the next read refills. This also lets a pipe return to 0 while its first buffer is still
    // held.
    if (offset >= base_ && offset - base_ <= len_) {
        pos_ = static_cast<std::size_t>(offset - base_);
        return true;
    }
    if (memory_ || fd_ < 0) {
        pos_ = len_;  // at the end: what follows reads nothing
        return false;
    }
    // The range check comes first because a larger offset would not survive the cast to a signed
    // off_t.
    if (offset > static_cast<std::uint64_t>(INT64_MAX) || ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
        // Nothing more is read until a seek succeeds.
        stuck_ = true;
        base_ = offset;
        pos_ = len_ = 0;
        return false;
    }
    stuck_ = false;
    // The descriptor now stands at offset, so both positions must match it and the old bytes must
    // go.
    base_ = filePos_ = offset;
    pos_ = len_ = 0;
    return true;
}

std::size_t PicSource::Head(std::size_t wanted, const std::uint8_t** bytes) {
    if (!Seek(0)) return 0;
    if (memory_ || len_ >= wanted || fd_ < 0) {
        *bytes = buf_;
        return len_ < wanted ? len_ : wanted;
    }
    // Grow the buffer to hold the head; what is already buffered stays.
    if (wanted > capacity_) {
        std::unique_ptr<std::uint8_t[]> bigger(new (std::nothrow) std::uint8_t[wanted]);
        if (bigger) {
            // Copied before own_ is replaced, since buf_ still points into the old buffer.
            std::memcpy(bigger.get(), buf_, len_);
            own_ = std::move(bigger);
            capacity_ = wanted;
            buf_ = own_.get();
        } else {
            // Without memory for a larger buffer, the head is cut to what the present one holds.
            wanted = capacity_;
        }
    }
    // A whole buffer: the reader that follows goes on from it.
    if (!stuck_) len_ += ReadFile(own_.get() + len_, capacity_ - len_);
    *bytes = buf_;
    return len_ < wanted ? len_ : wanted;
}

PicError PicSource::Whole(std::uint64_t limit, PicError emptyError, const std::uint8_t** bytes, std::size_t* size) {
    if (memory_) {
        if (size_ == 0) return emptyError;
        if (static_cast<std::uint64_t>(size_) > limit) return kPicTooLarge;
        *bytes = memory_;
        *size = static_cast<std::size_t>(size_);
        return kPicOk;
    }
    if (fd_ < 0) return kPicOpenFailed;
    if (size_ < 0) return kPicReadFailed;  // a pipe: its length is not known before reading it
    if (size_ == 0) return emptyError;
    if (static_cast<std::uint64_t>(size_) > limit) return kPicTooLarge;
    const auto total = static_cast<std::size_t>(size_);
    std::unique_ptr<std::uint8_t[]> all(new (std::nothrow) std::uint8_t[total]);
    if (!all) return kPicOutOfMemory;
    // A file that has become shorter since it was opened fails here, as Read demands all of total.
    if (!Seek(0) || !Read(all.get(), total)) return kPicReadFailed;
    // From now on the file is a span in memory: a reader after this one (a pixel decode after a
    // coefficient read) takes the same bytes without going back to the disk.
    whole_ = std::move(all);
    // Setting memory_ stops Refill and ReadSlow from touching the descriptor, which stays open
    // until the destructor.
    memory_ = buf_ = whole_.get();
    len_ = total;
    base_ = pos_ = 0;
    *bytes = memory_;
    *size = total;
    return kPicOk;
}

// ---------------------------------------------------------------------------------------------

PicSource* PicOpenMemory(const std::uint8_t* data, std::size_t size) noexcept {
    vexaro::BeginCall();
    // Null with size 0 is accepted as an empty input; only null with a length is an error.
    if (!data && size) return vexaro::SetLastError(kPicInvalidParameter), nullptr;
    auto* source = new (std::nothrow) PicSource(data, size);
    vexaro::SetLastError(source ? kPicOk : kPicOutOfMemory);
    return source;
}

PicSource* PicOpenFile(const char* path) noexcept {
    vexaro::BeginCall();
    auto* source = new (std::nothrow) PicSource(path);
    if (!source) return vexaro::SetLastError(kPicOutOfMemory), nullptr;
    if (!source->Opened()) {
        // Saved because delete may overwrite errno, which both the error choice and the caller
        // rely on.
        const int cause = errno;
        delete source;
        errno = cause;
        return vexaro::SetLastError(cause == ENOMEM ? kPicOutOfMemory : kPicOpenFailed), nullptr;
    }
    vexaro::SetLastError(kPicOk);
    return source;
}

void PicCloseSource(PicSource* source) noexcept { delete source; }

std::size_t PicSourceHead(PicSource* source, std::size_t wanted, const std::uint8_t** head) noexcept {
    if (!source || !head) return 0;
    try {
        // For a file the pointer refers to the source's own buffer, so later reads may overwrite
        // it and closing the source frees it.
        return source->Head(wanted, head);
    } catch (...) {
        return 0;
    }
}

std::int64_t PicSourceSize(const PicSource* source) noexcept { return source ? source->Size() : -1; }
