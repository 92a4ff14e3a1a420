// Every file Mirel writes goes through here: the content goes to a new temporary file in the
// target's folder, which is flushed to disk and then renamed over the target. A failed or short
// write leaves the target exactly as it was and no temporary file behind; a link at the target is
// replaced itself, never followed. A target that is a folder, a device or a pipe is refused.
#pragma once

#include <functional>
#include <string>

#include "vexaro/vexaro.h"

namespace mirel {

struct WriteResult {
    PicError code = kPicOk;
    int systemError = 0;  // errno of the step that failed, when the system gave one
};

// `write` is handed the temporary path and answers 0 or the writer's error.
WriteResult SafeWrite(const std::string& target, const std::function<PicError(const std::string& temporary)>& write);

// Writes bytes to `target` the same way.
WriteResult SafeWriteBytes(const std::string& target, const std::uint8_t* bytes, std::size_t size);

}  // namespace mirel
