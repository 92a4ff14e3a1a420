// The bytes of a library block, taken into a vector; the block is freed. For the codec tests.
#pragma once

#include <cstdint>
#include <vector>

#include "vexaro/vexaro.h"

namespace testsupport {

inline std::vector<std::uint8_t> TakeBlock(PicHandle block) {
    std::vector<std::uint8_t> bytes;
    if (!block) return bytes;
    const auto* p = static_cast<const std::uint8_t*>(PicBlockLock(block));
    if (p) bytes.assign(p, p + PicBlockSize(block));
    PicBlockUnlock(block);
    PicBlockFree(block);
    return bytes;
}

}  // namespace testsupport
