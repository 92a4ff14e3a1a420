// HEIF/HEIC/AVIF entry points: RGB and the upright size, which must agree.
#include <cstdint>
#include <cstdlib>

#include "fuzz_util.h"
#include "vexaro/vexaro.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const FuzzSource file(data, size);
    std::uint32_t width = 0, height = 0, dimsWidth = 0, dimsHeight = 0;
    const bool dims = PicGetHEIFDimsFrom(file.get(), &dimsWidth, &dimsHeight);
    PicHandle block = PicReadHEIFFrom(file.get(), &width, &height);
    if (!block) return 0;
    if (PicBlockSize(block) != std::size_t{width} * height * 3) std::abort();
    if (!dims || dimsWidth != width || dimsHeight != height) std::abort();
    PicBlockFree(block);
    return 0;
}
