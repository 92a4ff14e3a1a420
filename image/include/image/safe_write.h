// Every file Mirel writes goes through here: the content goes to a new file without a name
// (O_TMPFILE) in the target's folder, which is flushed to disk and then linked into place, so that
// nothing is left on disk whatever ends the process, a kill included. Replacing a file goes through
// a hidden name that exists only between the link and the rename that follows it. Where the file
// system has no unnamed files, a hidden named temporary is written and renamed over the target
// instead. A failed or short write leaves the target exactly as it was and no temporary file
// behind, and so does a run ended by a signal once InstallTemporaryCleanup
// (image/signal_cleanup.h) has run. A link at the target is replaced itself, never followed. A
// target that is a folder, a device or a pipe is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "vexaro/vexaro.h"

namespace mirel {

struct WriteResult {
    PicError code = kPicOk;
    int systemError = 0;  // errno of the step that failed, when the system gave one
    // Replacing was not allowed and a file stood at the target (systemError is EEXIST): that file
    // is kept as it is and nothing was written. Callers answer "<target> exists".
    bool targetExists = false;
};

struct WriteOptions {
    // When false, the target is never replaced, not even by a file that appears there while the
    // content is being written: whether it exists is decided in the same step as the rename.
    bool replace = true;
    // For secrets: a new file is created owner-only (0600 within the umask), a replaced one keeps
    // only its owner's permission bits and not its access list. The content is owner-only while it
    // is written in any case.
    bool ownerOnly = false;
};

// A replaced regular file keeps its permission bits (not set-user/group-ID), its owner and group
// as far as the process may set them, and its access list; a new file (or one replacing a link)
// gets 0666 within the umask, as any other program's would.
//
// `write` is handed a path to the temporary (/proc/self/fd/N for an unnamed one) and answers 0 or
// the writer's error. It writes the file at that path and must not replace it.
WriteResult SafeWrite(const std::string& target, const std::function<PicError(const std::string& temporary)>& write,
                      const WriteOptions& options = {});

// Writes bytes to `target` the same way. `check`, when given, is handed the written temporary
// before it takes the target's place: an error it answers removes the temporary, writes nothing
// and is the result.
WriteResult SafeWriteBytes(const std::string& target, const std::uint8_t* bytes, std::size_t size,
                           const WriteOptions& options = {},
                           const std::function<PicError(const std::string& written)>& check = {});

// Writes all the bytes to an open descriptor, going on after interruptions and short writes.
WriteResult WriteAll(int fd, const std::uint8_t* bytes, std::size_t size);

// A scratch file for data on its way between a standard stream and a writer or reader that works
// on files: it has no name from the moment it exists (O_TMPFILE, or a private name removed at
// once where the file system lacks it), so nothing is left on disk whatever ends the process, and
// it is owner-only (0600 within the umask). It lives in `folder`, or in $TMPDIR (else /tmp) when
// that is empty. Answers the descriptor (read-write, close-on-exec), or -1 with errno set.
int OpenUnlinkedTemporary(const std::string& folder = {});

// A path that opens the file behind an open descriptor again, for writers and readers that take a
// path (the descriptor must stay open while it is used). Needs /proc.
std::string DescriptorPath(int fd);

namespace detail {
// For tests: take the ways used where the file system lacks renameat2's RENAME_NOREPLACE
// (link, then unlink) or O_TMPFILE (a named temporary for SafeWrite, a private name removed at
// once for a scratch file).
struct ForcedFallbacks {
    bool linkInsteadOfNoReplaceRename = false;
    bool namedScratchFile = false;
    bool namedTemporary = false;
};
ForcedFallbacks& SafeWriteFallbacks();
}  // namespace detail

}  // namespace mirel
