// Every BMP reader on one input: none may crash, overread, hang or leak, and a failure must
// leave no block behind. The readers and the size query must also agree: a picture either
// reader gives has the size the query answers, and the palette reader's indices through its
// palette are the RGB reader's picture.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_util.h"
#include "vexaro/vexaro.h"

namespace {

struct Owned {
    PicHandle block;
    ~Owned() { PicBlockFree(block); }
    const std::uint8_t* bytes() const { return static_cast<const std::uint8_t*>(PicBlockLock(block)); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const FuzzSource input(data, size);

    std::uint32_t dimsWidth = 0, dimsHeight = 0;
    const bool dims = PicGetBMPDimsFrom(input.get(), &dimsWidth, &dimsHeight);
    if (!dims && PicGetLastError() == 0) std::abort();

    std::uint32_t width = 0, height = 0;
    const Owned rgb{PicReadBMPFrom(input.get(), &width, &height)};
    if (rgb.block) {
        if (PicBlockSize(rgb.block) != std::size_t{width} * height * 3) std::abort();
        if (!dims || dimsWidth != width || dimsHeight != height) std::abort();
    } else if (PicGetLastError() == 0) {
        std::abort();
    }

    PicRGBQuad palette[256] = {};
    std::uint32_t indexedWidth = 0, indexedHeight = 0;
    const Owned indexed{PicReadBMP8From(input.get(), &indexedWidth, &indexedHeight, palette)};
    if (indexed.block) {
        const std::size_t count = std::size_t{indexedWidth} * indexedHeight;
        if (PicBlockSize(indexed.block) != count) std::abort();
        if (!rgb.block || indexedWidth != width || indexedHeight != height) std::abort();
        const std::uint8_t* indices = indexed.bytes();
        const std::uint8_t* pixels = rgb.bytes();
        for (std::size_t i = 0; i < count; ++i) {
            const PicRGBQuad& c = palette[indices[i]];
            if (pixels[3 * i] != c.red || pixels[3 * i + 1] != c.green || pixels[3 * i + 2] != c.blue) std::abort();
        }
    } else if (PicGetLastError() == 0) {
        std::abort();
    }
    return 0;
}
