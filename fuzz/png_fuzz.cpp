// PNG reader entry points: RGB, indices, size and the text entries of the read.
#include <cstdint>
#include <cstdlib>

#include "fuzz_util.h"
#include "vexaro/vexaro.h"

static void Check(PicHandle block, std::uint32_t width, std::uint32_t height, unsigned bytesPerPixel) {
    if (!block) return;
    if (PicBlockSize(block) != std::size_t{width} * height * bytesPerPixel) std::abort();
    if (PicGetLastReadReport().rowsDecoded > height) std::abort();
    PicBlockFree(block);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const FuzzSource file(data, size);
    std::uint32_t width = 0, height = 0;
    PicSetPNGGamma(2.2);
    PicHandle rgb = PicReadPNGFrom(file.get(), &width, &height);
    Check(rgb, width, height, 3);
    for (int i = 0; i < PicGetPNGTextCount(); ++i) {
        PicBlockFree(PicGetPNGTextKey(i));
        PicBlockFree(PicGetPNGTextValue(i));
    }
    PicRGBQuad palette[256];
    PicHandle indices = PicReadPNG8From(file.get(), &width, &height, palette);
    Check(indices, width, height, 1);
    PicGetPNGDimsFrom(file.get(), &width, &height);
    return 0;
}
