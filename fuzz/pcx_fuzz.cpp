// Feeds arbitrary bytes to the PCX readers and the size query.
#include <cstdint>
#include <cstdlib>

#include "fuzz_util.h"
#include "vexaro/vexaro.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const FuzzSource input(data, size);
    std::uint32_t width = 0, height = 0;
    PicGetPCXDimsFrom(input.get(), &width, &height);
    PicHandle rgb = PicReadPCXFrom(input.get(), &width, &height);
    if (rgb && PicGetLastReadReport().rowsDecoded > height) std::abort();
    PicBlockFree(rgb);
    PicRGBQuad palette[256];
    PicBlockFree(PicReadPCX8From(input.get(), &width, &height, palette));
    return 0;
}
