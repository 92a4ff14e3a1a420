// The decoders and probes of the palette methods on arbitrary 8-bit pictures: header, name and
// data unpacking from palette indices through the whole frame.
//
// Input: byte 0 chooses the mode (bits 0-1: 0 or 3 = the rest are raw index bytes, 1 = the rest
// is a record laid by the 6/8 layout, 2 = by the 7/8 layout), whether the output name is declined
// (bit 2) and whether the picture is cut short (bit 3); byte 1 chooses the width.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "hiding/methods.h"
#include "quiet_host.h"
#include "vexaro/vexaro.h"

namespace {

std::string TempPath(const char* suffix) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/mirel-palette-fuzz-" + std::to_string(getpid()) + suffix;
}

constexpr std::size_t kMaxInput = 65536;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2 || size > kMaxInput + 2) return 0;
    const unsigned mode = data[0] & 3;
    const bool decline = data[0] & 4, cutShort = data[0] & 8;
    const std::uint32_t width = 1 + data[1] % 64;
    const std::uint8_t* rest = data + 2;
    const std::size_t n = size - 2;

    // Indices the content needs: raw bytes are indices themselves; a record byte takes 4 (6/8)
    // or 8 (7/8) indices.
    const unsigned bits = mode == 1 ? 2 : 1, perByte = 8 / bits, mask = (1u << bits) - 1;
    const std::size_t units = std::max<std::size_t>(1, mode == 1 || mode == 2 ? n * perByte : n);
    std::uint32_t height = static_cast<std::uint32_t>((units + width - 1) / width);
    if (cutShort) height = std::max<std::uint32_t>(1, height / 2);
    std::vector<std::uint8_t> indices(std::size_t{width} * height, 0x5A);

    if (mode == 1 || mode == 2) {
        for (std::size_t k = 0; k < n; ++k)
            for (unsigned m = 0; m < perByte; ++m) {
                const std::size_t at = k * perByte + m;
                if (at >= indices.size()) break;
                indices[at] = static_cast<std::uint8_t>((indices[at] & ~mask) | ((rest[k] >> (m * bits)) & mask));
            }
    } else {
        std::copy_n(rest, std::min(n, indices.size()), indices.begin());
    }

    std::vector<PicRGBQuad> palette(256);
    for (unsigned i = 0; i < 256; ++i) palette[i] = {static_cast<std::uint8_t>(i), 0, 0, 0};
    const std::string picture = TempPath(".bmp");
    const std::string extracted = TempPath(".out");
    if (!PicWriteBMP8(picture.c_str(), indices.data(), width, height, 8, 256, palette.data())) return 0;

    QuietHost host(decline ? std::string() : extracted);
    mirel::Probe68(host, picture);
    mirel::Probe78(host, picture);
    mirel::Decode68(host, picture);
    mirel::Decode78(host, picture);
    std::remove(picture.c_str());
    std::remove(extracted.c_str());
    return 0;
}
