// JPEG reader entry points: RGB with the comments of the read, and size.
#include <cstdint>
#include <cstdlib>

#include "fuzz_util.h"
#include "vexaro/vexaro.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const FuzzSource file(data, size);
    std::uint32_t width = 0, height = 0;
    if (PicHandle block = PicReadJPGFrom(file.get(), &width, &height)) {
        if (PicBlockSize(block) != std::size_t{width} * height * 3) std::abort();
        if (PicGetLastReadReport().rowsDecoded > height) std::abort();
        PicBlockFree(block);
    }
    for (int i = 0; i < PicGetJPGCommentCount(); ++i) PicBlockFree(PicGetJPGComment(i));
    PicGetJPGDimsFrom(file.get(), &width, &height);
    return 0;
}
