// Runs one of the library's RGB readers and keeps what it answered, freeing its block.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vexaro/vexaro.h"

namespace testsupport {

struct DecodedBlock {
    PicHandle block = nullptr;  // only compared with null: it is freed already
    std::uint32_t width = 0, height = 0;
    PicError error = 0;
    std::vector<std::uint8_t> rgb;
};

using RgbReader = PicHandle (*)(const char*, std::uint32_t*, std::uint32_t*);

inline DecodedBlock DecodeWith(RgbReader reader, const std::string& path) {
    DecodedBlock d;
    d.block = reader(path.c_str(), &d.width, &d.height);
    d.error = PicGetLastError();
    if (d.block) {
        const auto* p = static_cast<const std::uint8_t*>(PicBlockLock(d.block));
        d.rgb.assign(p, p + PicBlockSize(d.block));
        PicBlockUnlock(d.block);
        PicBlockFree(d.block);
    }
    return d;
}

}  // namespace testsupport
