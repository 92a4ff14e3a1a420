// Every BMP reader on one input: none may crash, overread, hang or leak, and a failure must
// leave no block behind.
#include <cstdint>
#include <cstdlib>

#include "fuzz_util.h"
#include "vexaro/vexaro.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInputFile input(data, size, ".bmp");
    std::uint32_t width = 0, height = 0;

    if (PicHandle rgb = PicReadBMP(input.path(), &width, &height)) {
        if (PicBlockSize(rgb) != std::size_t{width} * height * 3) std::abort();
        PicBlockFree(rgb);
    } else if (PicGetLastError() == 0) {
        std::abort();
    }

    PicRGBQuad palette[256];
    if (PicHandle indexed = PicReadBMP8(input.path(), &width, &height, palette)) {
        if (PicBlockSize(indexed) != std::size_t{width} * height) std::abort();
        PicBlockFree(indexed);
    } else if (PicGetLastError() == 0) {
        std::abort();
    }

    PicGetBMPDims(input.path(), &width, &height);
    return 0;
}
