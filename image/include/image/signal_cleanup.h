// Temporaries that a signal must not leave behind. A run ended by Ctrl-C, a closed terminal, a
// closed pipe or a kill would otherwise leave half-written outputs and plaintext copies on disk:
// the handlers installed here remove every registered temporary and then end the process as the
// signal would have. The safe writer registers its temporaries itself; a front registers its own
// (a private folder for standard streams, say) with RemoveOnSignal.
#pragma once

#include <signal.h>

#include <string>

namespace mirel {

// Installs the cleanup for SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGXCPU and SIGXFSZ. A
// signal the process ignores when this is called stays ignored (as under nohup). Call it once at
// start, before other threads exist; later calls do nothing.
void InstallTemporaryCleanup();

// While it lives, the file or folder it names is removed if one of those signals ends the process.
// It never removes anything otherwise: removing on the way out is the owner's job. A folder is
// emptied of the files directly in it first (it is meant for a private folder of plain files).
// The registry is fixed in size and kept in static memory, so that the handler needs nothing else;
// when it is full, or the name does not fit, active() is false and nothing is removed on a signal.
class RemoveOnSignal {
public:
    enum class Kind { File, Folder };

    explicit RemoveOnSignal(const std::string& path, Kind kind = Kind::File);
    // The entry `name` of the open folder `folderFd` (the descriptor is duplicated, so the entry is
    // found even when the process changes its working folder or the folder is moved).
    RemoveOnSignal(int folderFd, const std::string& name, Kind kind = Kind::File);
    ~RemoveOnSignal();
    RemoveOnSignal(const RemoveOnSignal&) = delete;
    RemoveOnSignal& operator=(const RemoveOnSignal&) = delete;

    bool active() const { return slot_ >= 0; }

private:
    void Claim(int folderFd, const std::string& name, Kind kind);
    int slot_ = -1;
};

// Holds back the cleanup signals in this thread while it lives, for the few steps between creating
// a temporary and registering it, so that no signal falls between the two.
class HoldCleanupSignals {
public:
    HoldCleanupSignals();
    ~HoldCleanupSignals();
    HoldCleanupSignals(const HoldCleanupSignals&) = delete;
    HoldCleanupSignals& operator=(const HoldCleanupSignals&) = delete;

private:
    sigset_t previous_;
};

}  // namespace mirel
