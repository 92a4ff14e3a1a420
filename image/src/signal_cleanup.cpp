#include "image/signal_cleanup.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace mirel {

namespace {

constexpr int kCleanupSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGXCPU, SIGXFSZ};

// A slot goes Free -> Filling -> Armed -> (Filling -> Free) as its owner registers and forgets it;
// the handler takes Armed -> Taken, and only then reads the slot, so it never reads a slot that
// is being filled or reused. A slot the handler has taken stays so: the process is ending. The
// armed state carries the kind, so the handler learns it from the one atomic it may trust.
enum SlotState : int { kFree, kFilling, kArmedFile, kArmedFolder, kTaken };

// Only lock-free atomics may be touched from a signal handler.
static_assert(std::atomic<int>::is_always_lock_free);

struct Slot {
    std::atomic<int> state{kFree};
    int folderFd = -1;
    char name[NAME_MAX + 1] = {};
};

// Enough for every temporary one run has at a time: one output being written, a private folder
// and its few files.
constexpr int kSlotCount = 64;
Slot g_slots[kSlotCount];

sigset_t CleanupSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : kCleanupSignals) sigaddset(&set, signal);
    return set;
}

// Removes the files directly in the folder, then the folder; only system calls, as a handler may.
// Entries removed while the folder is read can make the reading skip others, so it reads again
// until a pass removes nothing (a bounded number of times).
void EmptyAndRemoveFolder(int parentFd, const char* name) {
    const int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        alignas(dirent64) char buffer[4096];
        for (int pass = 0; pass < 16; ++pass) {
            bool removed = false;
            ::lseek(fd, 0, SEEK_SET);
            for (ssize_t got; (got = ::getdents64(fd, buffer, sizeof buffer)) > 0;) {
                for (ssize_t at = 0; at < got;) {
                    const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
                    at += entry->d_reclen;
                    const char* entryName = entry->d_name;
                    if (std::strcmp(entryName, ".") == 0 || std::strcmp(entryName, "..") == 0) continue;
                    removed = ::unlinkat(fd, entryName, 0) == 0 || removed;
                }
            }
            if (!removed) break;
        }
        ::close(fd);
    }
    ::unlinkat(parentFd, name, AT_REMOVEDIR);
}

extern "C" void RemoveTemporariesAndDie(int signal) {
    const int savedErrno = errno;
    // Files first, so that a file registered inside a registered folder is gone before the folder.
    for (const int armed : {kArmedFile, kArmedFolder}) {
        for (Slot& slot : g_slots) {
            int expected = armed;
            if (!slot.state.compare_exchange_strong(expected, kTaken)) continue;
            if (armed == kArmedFile)
                ::unlinkat(slot.folderFd, slot.name, 0);
            else
                EmptyAndRemoveFolder(slot.folderFd, slot.name);
        }
    }
    // The signal's own action ends the process once this handler returns and unblocks it.
    struct sigaction original {};
    original.sa_handler = SIG_DFL;
    sigemptyset(&original.sa_mask);
    ::sigaction(signal, &original, nullptr);
    ::raise(signal);
    errno = savedErrno;
}

}  // namespace

void InstallTemporaryCleanup() {
    static std::atomic<bool> installed{false};
    if (installed.exchange(true)) return;
    struct sigaction cleanup {};
    cleanup.sa_handler = RemoveTemporariesAndDie;
    cleanup.sa_mask = CleanupSignalSet();  // one signal's cleanup is never interrupted by another's
    cleanup.sa_flags = SA_RESTART;
    for (const int signal : kCleanupSignals) {
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) != 0) continue;
        // An ignored signal stays ignored, and a handler someone else installed stays theirs.
        if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) continue;
        ::sigaction(signal, &cleanup, nullptr);
    }
}

RemoveOnSignal::RemoveOnSignal(const std::string& path, Kind kind) {
    const std::filesystem::path entry(path);
    const std::string name = entry.filename().string();
    const std::string folder = entry.has_parent_path() ? entry.parent_path().string() : std::string(".");
    const int folderFd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) return;
    Claim(folderFd, name, kind);
    ::close(folderFd);
}

RemoveOnSignal::RemoveOnSignal(int folderFd, const std::string& name, Kind kind) { Claim(folderFd, name, kind); }

void RemoveOnSignal::Claim(int folderFd, const std::string& name, Kind kind) {
    if (name.empty() || name.size() > NAME_MAX || name == "." || name == ".." || name.find('/') != std::string::npos)
        return;
    for (int index = 0; index < kSlotCount; ++index) {
        Slot& slot = g_slots[index];
        int expected = kFree;
        if (!slot.state.compare_exchange_strong(expected, kFilling)) continue;
        slot.folderFd = ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
        if (slot.folderFd < 0) {
            slot.state.store(kFree);
            return;
        }
        std::memcpy(slot.name, name.c_str(), name.size() + 1);
        slot.state.store(kind == Kind::File ? kArmedFile : kArmedFolder);
        slot_ = index;
        return;
    }
}

RemoveOnSignal::~RemoveOnSignal() {
    if (slot_ < 0) return;
    Slot& slot = g_slots[slot_];
    int expected = slot.state.load();
    if (expected == kTaken || !slot.state.compare_exchange_strong(expected, kFilling)) return;  // the handler has it
    ::close(slot.folderFd);
    slot.folderFd = -1;
    slot.state.store(kFree);
}

HoldCleanupSignals::HoldCleanupSignals() {
    const sigset_t held = CleanupSignalSet();
    ::pthread_sigmask(SIG_BLOCK, &held, &previous_);
}

HoldCleanupSignals::~HoldCleanupSignals() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

}  // namespace mirel
