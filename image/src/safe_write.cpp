#include "image/safe_write.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>
#include <vector>

#include "image/signal_cleanup.h"

namespace mirel {

namespace detail {
ForcedFallbacks& SafeWriteFallbacks() {
    static ForcedFallbacks fallbacks;
    return fallbacks;
}
}  // namespace detail

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTemporaryTag = ".mirel-";
constexpr std::size_t kRandomLetters = 6;
// Creating the temporary exclusively fails only on a name already taken; another random name is
// tried, a bounded number of times.
constexpr int kNameAttempts = 100;
// The access list of a file is a few entries; a larger one is not copied.
constexpr std::size_t kMaxAccessListBytes = 64 * 1024;
constexpr const char* kAccessListAttribute = "system.posix_acl_access";

class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    ~UniqueFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const { return fd_; }
    void Reset(int fd) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    // Closes now, answering whether the system reported no error (a deferred write error shows here).
    bool Close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

std::string RandomLetters() {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[kRandomLetters] = {};
    if (::getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
        // Without the kernel's numbers, a mix of time and process is still unlikely to collide, and
        // a collision only costs another attempt.
        auto mix = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                   (static_cast<std::uint64_t>(::getpid()) << 32);
        for (unsigned char& byte : random) {
            mix = mix * 6364136223846793005ULL + 1442695040888963407ULL;
            byte = static_cast<unsigned char>(mix >> 56);
        }
    }
    std::string letters;
    for (const unsigned char byte : random) letters += kAlphabet[byte % (sizeof kAlphabet - 1)];
    return letters;
}

// ".<name>.mirel-XXXXXX", hidden and beside the target. A long name is shortened so that the whole
// stays within the system's limit for one name, never inside a UTF-8 sequence, so that the
// temporary's name is as readable as the target's.
std::string TemporaryName(const std::string& name) {
    const std::size_t room = NAME_MAX - 1 - kTemporaryTag.size() - kRandomLetters;
    std::size_t keep = std::min(name.size(), room);
    if (keep < name.size())
        while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    return "." + name.substr(0, keep) + std::string(kTemporaryTag) + RandomLetters();
}

// The process's file-creation mask. /proc tells it without changing it; umask() can only read it by
// setting it, which another thread creating a file at that moment would feel.
mode_t CurrentUmask() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8) & 0777);
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

void CopyAccessList(const std::string& from, int toFd) {
    const ssize_t size = ::lgetxattr(from.c_str(), kAccessListAttribute, nullptr, 0);
    if (size <= 0 || static_cast<std::size_t>(size) > kMaxAccessListBytes) return;
    std::vector<char> list(static_cast<std::size_t>(size));
    const ssize_t got = ::lgetxattr(from.c_str(), kAccessListAttribute, list.data(), list.size());
    if (got > 0) ::fsetxattr(toFd, kAccessListAttribute, list.data(), static_cast<std::size_t>(got), 0);
}

// Gives the written temporary the permissions it is to have, just before it takes the target's
// place, decided from what stands there now. Failures to give the owner away or copy the access
// list are ignored: only root may do the first, and not every file system has the second.
bool SettlePermissions(int fd, int folderFd, const std::string& folder, const std::string& name,
                       const WriteOptions& options) {
    struct stat existing {};
    const bool replacing = options.replace && ::fstatat(folderFd, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
                           S_ISREG(existing.st_mode);
    // Set-user and set-group IDs stay with the file that had them: new content earns neither.
    mode_t mode = replacing ? (existing.st_mode & 0777) : (0666 & ~CurrentUmask());
    if (options.ownerOnly) mode &= 0700;
    if (replacing) {
        struct stat written {};
        if (::fstat(fd, &written) == 0 && (written.st_uid != existing.st_uid || written.st_gid != existing.st_gid) &&
            ::fchown(fd, existing.st_uid, existing.st_gid) != 0) {
            // A group of ours may still be kept; without the right to set it the file keeps ours.
            if (::fchown(fd, static_cast<uid_t>(-1), existing.st_gid) != 0) errno = 0;
        }
    }
    // A file system without Unix permissions refuses to set them; the temporary then stays owner-only.
    if (::fchmod(fd, mode) != 0 && errno != EPERM && errno != EOPNOTSUPP) return false;
    if (replacing && !options.ownerOnly) CopyAccessList((fs::path(folder) / name).string(), fd);
    return true;
}

// Puts the temporary in the target's place; answers 0 or errno. When replacing is not allowed,
// the test for a file at the target and the move are one step: renameat2 with RENAME_NOREPLACE,
// or where the file system lacks that, a hard link (which never replaces) and then the removal of
// the temporary's name. Only where neither exists is there a test just before the rename.
int Commit(int folderFd, const std::string& temporary, const std::string& name, bool replace) {
    if (replace) return ::renameat(folderFd, temporary.c_str(), folderFd, name.c_str()) == 0 ? 0 : errno;
    if (!detail::SafeWriteFallbacks().linkInsteadOfNoReplaceRename) {
        if (::renameat2(folderFd, temporary.c_str(), folderFd, name.c_str(), RENAME_NOREPLACE) == 0) return 0;
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
    }
    if (::linkat(folderFd, temporary.c_str(), folderFd, name.c_str(), 0) == 0) {
        ::unlinkat(folderFd, temporary.c_str(), 0);
        return 0;
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK) return errno;
    struct stat existing {};
    if (::fstatat(folderFd, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    return ::renameat(folderFd, temporary.c_str(), folderFd, name.c_str()) == 0 ? 0 : errno;
}

WriteResult TargetExists() { return {kPicWriteFailed, EEXIST, true}; }

// For tests of interrupted and racing runs, which need a writer caught with its temporary in
// place: while the file that MIREL_TEST_HOLD_WRITE names does not exist (for a minute at most),
// the writer waits right after creating its temporary (named or not) and before writing.
void HoldForTests() {
    const char* gate = std::getenv("MIREL_TEST_HOLD_WRITE");
    if (!gate || !*gate) return;
    for (int waited = 0; waited < 6000 && ::access(gate, F_OK) != 0; ++waited) ::usleep(10000);
}

// Gives the unnamed file `fd` the name `name`; answers 0 or errno. A link never replaces, so when
// replacing is not allowed this is the whole test for a file at the target. A file that stands
// there (or appears) when replacing is allowed is replaced through a private name that exists only
// between the link and the rename right after it: a kill exactly there can leave that name.
int CommitUnnamed(int fd, int folderFd, const std::string& name, bool replace) {
    // AT_EMPTY_PATH would need CAP_DAC_READ_SEARCH; the descriptor's /proc link needs nothing.
    const std::string self = DescriptorPath(fd);
    if (::linkat(AT_FDCWD, self.c_str(), folderFd, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    if (errno != EEXIST || !replace) return errno;
    HoldCleanupSignals held;  // no handled signal between the link and the rename
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const std::string temporaryName = TemporaryName(name);
        if (::linkat(AT_FDCWD, self.c_str(), folderFd, temporaryName.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            if (errno == EEXIST) continue;
            return errno;
        }
        if (::renameat(folderFd, temporaryName.c_str(), folderFd, name.c_str()) == 0) return 0;
        const int error = errno;
        ::unlinkat(folderFd, temporaryName.c_str(), 0);
        return error;
    }
    return EEXIST;
}

// The file whose permissions are settled and whose data is flushed must be the one the writer
// wrote: a writer that put another file at the path would have that moved into place unflushed.
bool StillTheFile(int fd, int atFd, const std::string& path, int flags) {
    struct stat byPath {}, byFd {};
    if (::fstatat(atFd, path.c_str(), &byPath, flags) != 0 || ::fstat(fd, &byFd) != 0) return false;
    if (byPath.st_dev == byFd.st_dev && byPath.st_ino == byFd.st_ino) return true;
    errno = ESTALE;
    return false;
}

}  // namespace

WriteResult SafeWrite(const std::string& target, const std::function<PicError(const std::string& temporary)>& write,
                      const WriteOptions& options) {
    const fs::path path(target);
    const std::string name = path.filename().string();
    if (name.empty() || name == "." || name == "..") return {kPicWriteFailed, EISDIR};
    const std::string folder = path.has_parent_path() ? path.parent_path().string() : std::string(".");
    // Opened readable so that the rename can be flushed too; a folder one may write in but not
    // list still works without that.
    bool folderSyncable = true;
    UniqueFd folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folderFd.get() < 0 && errno == EACCES) {
        folderSyncable = false;
        folderFd.Reset(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    }
    if (folderFd.get() < 0) return {kPicWriteFailed, errno};

    // Only a regular file or a link is ever replaced: renaming over a device or a pipe would take
    // its place in the file system, and a folder cannot be.
    struct stat existing {};
    if (::fstatat(folderFd.get(), name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISREG(existing.st_mode) && !S_ISLNK(existing.st_mode))
            return {kPicWriteFailed, S_ISDIR(existing.st_mode) ? EISDIR : EPERM};
        if (!options.replace) return TargetExists();
    } else if (errno != ENOENT) {
        return {kPicWriteFailed, errno};
    }

    // The content goes to a file without a name, so that nothing of it is left on disk whatever
    // ends the process; it gets its name only when it is complete and flushed.
    if (!detail::SafeWriteFallbacks().namedTemporary) {
        UniqueFd fd(::openat(folderFd.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
        // A file system without unnamed files answers EOPNOTSUPP; an old kernel sees only O_DIRECTORY.
        if (fd.get() < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return {kPicWriteFailed, errno};
        if (fd.get() >= 0) {
            HoldForTests();
            const std::string temporary = DescriptorPath(fd.get());
            errno = 0;
            const PicError written = write(temporary);
            if (written != kPicOk) return {written, errno};
            if (!StillTheFile(fd.get(), AT_FDCWD, temporary, 0) ||
                !SettlePermissions(fd.get(), folderFd.get(), folder, name, options) || ::fsync(fd.get()) != 0)
                return {kPicWriteFailed, errno};
            // The descriptor stays open for the link; closing a second one checks what a close
            // reports (a deferred write error) before the file has a name.
            UniqueFd probe(::dup(fd.get()));
            if (probe.get() < 0 || !probe.Close()) return {kPicWriteFailed, errno};
            if (const int error = CommitUnnamed(fd.get(), folderFd.get(), name, options.replace); error != 0)
                return error == EEXIST && !options.replace ? TargetExists() : WriteResult{kPicWriteFailed, error};
            if (folderSyncable) ::fsync(folderFd.get());
            return {};
        }
    }

    // Where the file system has no unnamed files: a hidden temporary beside the target, registered
    // for removal on a signal in the same breath as it is created.
    std::string temporaryName;
    UniqueFd fd;
    std::optional<RemoveOnSignal> registration;
    {
        HoldCleanupSignals held;
        for (int attempt = 0; attempt < kNameAttempts && fd.get() < 0; ++attempt) {
            temporaryName = TemporaryName(name);
            fd.Reset(::openat(folderFd.get(), temporaryName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              0600));
            if (fd.get() < 0 && errno != EEXIST) break;
        }
        if (fd.get() < 0) return {kPicWriteFailed, errno};
        registration.emplace(folderFd.get(), temporaryName);
    }
    const std::string temporary = (fs::path(folder) / temporaryName).string();
    HoldForTests();

    const auto fail = [&](PicError code, int error) {
        ::unlinkat(folderFd.get(), temporaryName.c_str(), 0);
        return WriteResult{code, error};
    };
    errno = 0;
    const PicError written = write(temporary);
    if (written != kPicOk) return fail(written, errno);
    if (!StillTheFile(fd.get(), folderFd.get(), temporaryName, AT_SYMLINK_NOFOLLOW))
        return fail(kPicWriteFailed, errno);
    if (!SettlePermissions(fd.get(), folderFd.get(), folder, name, options)) return fail(kPicWriteFailed, errno);
    if (::fsync(fd.get()) != 0) return fail(kPicWriteFailed, errno);
    if (!fd.Close()) return fail(kPicWriteFailed, errno);
    if (const int error = Commit(folderFd.get(), temporaryName, name, options.replace); error != 0) {
        ::unlinkat(folderFd.get(), temporaryName.c_str(), 0);
        return error == EEXIST && !options.replace ? TargetExists() : WriteResult{kPicWriteFailed, error};
    }
    // The new name on disk too; the file is in place whether or not this succeeds.
    if (folderSyncable) ::fsync(folderFd.get());
    return {};
}

WriteResult WriteAll(int fd, const std::uint8_t* bytes, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return {kPicWriteFailed, n < 0 ? errno : ENOSPC};
        done += static_cast<std::size_t>(n);
    }
    return {};
}

WriteResult SafeWriteBytes(const std::string& target, const std::uint8_t* bytes, std::size_t size,
                           const WriteOptions& options,
                           const std::function<PicError(const std::string& written)>& check) {
    int failure = 0;
    WriteResult result = SafeWrite(
        target,
        [&](const std::string& temporary) -> PicError {
            UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
            if (fd.get() < 0) {
                failure = errno;
                return kPicOpenFailed;
            }
            const WriteResult written = WriteAll(fd.get(), bytes, size);
            if (written.code != kPicOk) {
                failure = written.systemError;
                return written.code;
            }
            if (!fd.Close()) {
                failure = errno;
                return kPicWriteFailed;
            }
            return check ? check(temporary) : kPicOk;
        },
        options);
    if (result.code != kPicOk && failure != 0) result.systemError = failure;
    return result;
}

int OpenUnlinkedTemporary(const std::string& folder) {
    std::string where = folder;
    if (where.empty()) {
        const char* base = std::getenv("TMPDIR");
        where = base && *base ? base : "/tmp";
    }
    if (!detail::SafeWriteFallbacks().namedScratchFile) {
        // O_EXCL: the file can never be given a name later.
        const int fd = ::open(where.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
        // A file system without unnamed files answers EOPNOTSUPP; an old kernel sees only O_DIRECTORY.
        if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
    }
    std::string pattern = (fs::path(where) / ".mirel-XXXXXX").string();
    HoldCleanupSignals held;  // no signal between creating the name and removing it
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    if (::unlink(pattern.c_str()) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

std::string DescriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace mirel
