// Input: width (1 byte, 0..32), height (1 byte, 0..32), colour count (2 bytes, little-endian,
// signed, so 0, negatives and counts above 256 come up), then pixel bytes, repeated as needed.
// Besides memory errors it checks what every result must satisfy: the same input gives the same
// result, indices stay below the colours built, unused requested entries are black and entries
// beyond the request are untouched.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vexaro/vexaro.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    const std::uint32_t width = data[0] % 33;
    const std::uint32_t height = data[1] % 33;
    const int asked = static_cast<std::int16_t>(data[2] | (data[3] << 8));
    data += 4;
    size -= 4;

    const std::size_t pixels = std::size_t{width} * height;
    std::vector<std::uint8_t> rgb(pixels * 3 + 1);  // never empty, so data() is never null
    for (std::size_t i = 0; i < pixels * 3; ++i) rgb[i] = size ? data[i % size] : 0;
    const std::vector<std::uint8_t> original = rgb;

    const int colours = asked < 1 ? 1 : asked > 256 ? 256 : asked;
    // Folding stops as soon as no more nodes stand for colours than asked, so the palette has
    // one colour per occupied 8x8x8 cell, or the number asked when there are more cells.
    std::vector<bool> occupied(32768);
    int cells = 0;
    for (std::size_t i = 0; i < pixels; ++i) {
        const std::size_t cell = (rgb[i * 3] >> 3) * 1024 + (rgb[i * 3 + 1] >> 3) * 32 + (rgb[i * 3 + 2] >> 3);
        if (!occupied[cell]) occupied[cell] = true, ++cells;
    }
    const int built = cells < colours ? cells : colours;

    PicRGBQuad palettes[2][256];
    std::vector<std::uint8_t> indices[2];
    for (int run = 0; run < 2; ++run) {
        std::memset(palettes[run], 0x5A, sizeof palettes[run]);
        indices[run].assign(pixels + 1, 0xEE);
        Check(PicQuantizeRGB(rgb.data(), indices[run].data(), width, height, asked, palettes[run]));
        Check(PicGetLastError() == 0);
    }
    Check(rgb == original);
    Check(indices[0] == indices[1]);
    Check(std::memcmp(palettes[0], palettes[1], sizeof palettes[0]) == 0);
    for (std::size_t i = 0; i < pixels; ++i) Check(indices[0][i] < built);
    Check(indices[0][pixels] == 0xEE);
    for (int p = 0; p < 256; ++p) {
        const PicRGBQuad& q = palettes[0][p];
        Check(q.reserved == 0x5A);
        if (p >= colours) Check(q.red == 0x5A && q.green == 0x5A && q.blue == 0x5A);
        else if (p >= built) Check(q.red == 0 && q.green == 0 && q.blue == 0);
    }
    return 0;
}
