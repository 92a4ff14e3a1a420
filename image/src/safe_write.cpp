#include "image/safe_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace mirel {

namespace {

// The process's file-creation mask, read without changing it for good.
mode_t CurrentUmask() {
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

bool SyncFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = ::fsync(fd) == 0;
    return ::close(fd) == 0 && synced;
}

}  // namespace

WriteResult SafeWrite(const std::string& target, const std::function<PicError(const std::string& temporary)>& write) {
    namespace fs = std::filesystem;
    // Only a regular file or a link is ever replaced: renaming over a device or a pipe would take
    // its place in the file system, and a folder cannot be.
    struct stat existing {};
    if (::lstat(target.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode) && !S_ISLNK(existing.st_mode))
        return {kPicWriteFailed, S_ISDIR(existing.st_mode) ? EISDIR : EPERM};
    const fs::path path(target);
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    std::string pattern = (folder / ("." + path.filename().string() + ".mirel-XXXXXX")).string();

    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) return {kPicWriteFailed, errno};
    // A new file gets the permissions any other program's would, not mkstemp's private ones.
    ::fchmod(fd, 0666 & ~CurrentUmask());
    ::close(fd);
    const std::string temporary = pattern;

    const auto fail = [&](WriteResult result) {
        ::unlink(temporary.c_str());
        return result;
    };
    errno = 0;
    const PicError written = write(temporary);
    if (written != kPicOk) return fail({written, errno});
    if (!SyncFile(temporary)) return fail({kPicWriteFailed, errno});
    if (::rename(temporary.c_str(), target.c_str()) != 0) return fail({kPicWriteFailed, errno});
    return {};
}

WriteResult SafeWriteBytes(const std::string& target, const std::uint8_t* bytes, std::size_t size) {
    int failure = 0;
    WriteResult result = SafeWrite(target, [&](const std::string& temporary) -> PicError {
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd < 0) {
            failure = errno;
            return kPicOpenFailed;
        }
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = ::write(fd, bytes + done, size - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                failure = n < 0 ? errno : ENOSPC;
                ::close(fd);
                return kPicWriteFailed;
            }
            done += static_cast<std::size_t>(n);
        }
        if (::close(fd) != 0) {
            failure = errno;
            return kPicWriteFailed;
        }
        return kPicOk;
    });
    if (result.code != kPicOk && failure != 0) result.systemError = failure;
    return result;
}

}  // namespace mirel
