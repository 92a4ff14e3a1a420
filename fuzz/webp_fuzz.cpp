// WebP entry points: RGB and size, which must agree; a small picture read must also come back
// exactly through the lossless writer.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "fuzz_util.h"
#include "vexaro/vexaro.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const FuzzSource file(data, size);
    std::uint32_t width = 0, height = 0, dimsWidth = 0, dimsHeight = 0;
    const bool dims = PicGetWEBPDimsFrom(file.get(), &dimsWidth, &dimsHeight);
    PicHandle block = PicReadWEBPFrom(file.get(), &width, &height);
    if (!block) return 0;
    if (PicBlockSize(block) != std::size_t{width} * height * 3) std::abort();
    if (!dims || dimsWidth != width || dimsHeight != height) std::abort();

    // Keep the encoder's share of each run small.
    if (std::size_t{width} * height <= 4096) {
        const auto* rgb = static_cast<const std::uint8_t*>(PicBlockLock(block));
        const char* dir = std::getenv("TMPDIR");
        const std::string out =
            std::string(dir && *dir ? dir : "/tmp") + "/mirel-webp-fuzz-" + std::to_string(getpid()) + ".webp";
        if (!PicWriteWEBP24(out.c_str(), rgb, width, height)) std::abort();
        std::uint32_t w2 = 0, h2 = 0;
        PicHandle back = PicReadWEBP(out.c_str(), &w2, &h2);
        if (!back || w2 != width || h2 != height ||
            std::memcmp(PicBlockLock(back), rgb, std::size_t{width} * height * 3) != 0)
            std::abort();
        PicBlockFree(back);
        std::remove(out.c_str());
    }
    PicBlockFree(block);
    return 0;
}
