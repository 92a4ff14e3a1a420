// A Vexaro source owned by its holder: closed however the holder's scope ends.
#pragma once

#include <memory>

#include "vexaro/vexaro.h"

namespace mirel {

struct SourceCloser {
    void operator()(PicSource* source) const noexcept { PicCloseSource(source); }
};
using SourceHandle = std::unique_ptr<PicSource, SourceCloser>;

}  // namespace mirel
