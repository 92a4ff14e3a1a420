// Feeds arbitrary bytes to the GIF readers and the size query.
#include <cstdint>
#include <cstdlib>

#include "fuzz_util.h"
#include "vexaro/vexaro.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const FuzzSource input(data, size);
    std::uint32_t width = 0, height = 0;
    std::int32_t transparent = 0;
    // Headers may claim up to 4 GP; a mostly zero-filled picture that large only costs time here.
    if (PicGetGIFDimsFrom(input.get(), &width, &height) && std::uint64_t{width} * height > (std::uint64_t{1} << 20))
        return 0;
    PicHandle rgb = PicReadGIFFrom(input.get(), &width, &height, &transparent);
    if (rgb && PicGetLastReadReport().rowsDecoded > height) std::abort();
    PicBlockFree(rgb);
    PicRGBQuad palette[256];
    PicBlockFree(PicReadGIF8From(input.get(), &width, &height, &transparent, palette));
    return 0;
}
