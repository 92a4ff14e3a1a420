// Feeds arbitrary bytes to the PCX readers and the size query.
#include <cstdint>
#include <cstdlib>

#include "fuzz_util.h"
#include "vexaro/vexaro.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInputFile input(data, size, ".pcx");
    std::uint32_t width = 0, height = 0;
    PicGetPCXDims(input.path(), &width, &height);
    PicHandle rgb = PicReadPCX(input.path(), &width, &height);
    if (rgb && PicGetLastReadReport().rowsDecoded > height) std::abort();
    PicBlockFree(rgb);
    PicRGBQuad palette[256];
    PicBlockFree(PicReadPCX8(input.path(), &width, &height, palette));
    return 0;
}
