// TIFF reader entry points: RGB, indices and size.
#include <cstdint>
#include <cstdlib>

#include "fuzz_util.h"
#include "vexaro/vexaro.h"

// Runs the same bytes through three readers; each picture returned goes through Check, which
// aborts on an inconsistent result and otherwise frees the block.
static void Check(PicHandle block, std::uint32_t width, std::uint32_t height, unsigned bytesPerPixel) {
    if (!block) return;
    // Widened before multiplying: 70000 x 70000 x 3 would wrap in 32 bits.
    if (PicBlockSize(block) != std::size_t{width} * height * bytesPerPixel) std::abort();
    // The report covers the last read, so Check must run before the next one.
    if (PicGetLastReadReport().rowsDecoded > height) std::abort();
    PicBlockFree(block);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const FuzzSource file(data, size);
    std::uint32_t width = 0, height = 0;
    PicHandle rgb = PicReadTIFFFrom(file.get(), &width, &height);
    Check(rgb, width, height, 3);
    PicRGBQuad palette[256];
    PicHandle indices = PicReadTIFF8From(file.get(), &width, &height, palette);
    Check(indices, width, height, 1);
    PicGetTIFFDimsFrom(file.get(), &width, &height);
    return 0;
}
