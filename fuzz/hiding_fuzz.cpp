// The decoders and probes of the 24-bit methods on arbitrary pictures: header, name and data
// unpacking through the whole frame, with and without a shared load.
//
// Input: byte 0 chooses the mode (bits 0-1: 0 = the rest are raw pixel bytes, 1..3 = the rest is
// a record laid into a picture by the 666, 777 or 886 layout), whether the output name is
// declined (bit 2), whether the picture is cut short (bit 3) and whether a load scope is alive
// (bit 4); byte 1 chooses the width.
#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "hiding/load_scope.h"
#include "hiding/methods.h"
#include "quiet_host.h"
#include "vexaro/vexaro.h"

namespace {

std::string TempPath(const char* suffix) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/mirel-hiding-fuzz-" + std::to_string(getpid()) + suffix;
}

constexpr std::size_t kMaxInput = 65536;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2 || size > kMaxInput + 2) return 0;
    const unsigned mode = data[0] & 3;
    const bool decline = data[0] & 4, cutShort = data[0] & 8, shareLoads = data[0] & 16;
    const std::uint32_t width = 1 + data[1] % 32;
    const std::uint8_t* rest = data + 2;
    const std::size_t n = size - 2;

    // Units the content needs: raw bytes are units themselves; a record takes 4, 8 or 12 buffer
    // bytes per record byte.
    static constexpr std::size_t kBytesPerRecordByte[] = {1, 4, 8, 12};
    const std::size_t bytes = std::max<std::size_t>(1, n * kBytesPerRecordByte[mode]);
    std::uint32_t height = static_cast<std::uint32_t>((bytes + 3 * width - 1) / (3 * width));
    if (cutShort) height = std::max<std::uint32_t>(1, height / 2);
    std::vector<std::uint8_t> rgb(std::size_t{width} * height * 3, 0x5A);

    if (mode == 0) {
        std::copy_n(rest, std::min(n, rgb.size()), rgb.begin());
    } else {
        // The documented layout: least significant bits first, two bits per unit for 666 and 886
        // (886 in the blue bytes only), one bit per unit for 777.
        const unsigned bits = mode == 2 ? 1 : 2, perByte = 8 / bits, mask = (1u << bits) - 1;
        for (std::size_t k = 0; k < n; ++k)
            for (unsigned m = 0; m < perByte; ++m) {
                const std::size_t unit = k * perByte + m;
                const std::size_t at = mode == 3 ? 3 * unit + 2 : unit;
                if (at >= rgb.size()) break;
                rgb[at] = static_cast<std::uint8_t>((rgb[at] & ~mask) | ((rest[k] >> (m * bits)) & mask));
            }
    }

    const std::string picture = TempPath(".bmp");
    const std::string extracted = TempPath(".out");
    if (!PicWriteBMP24(picture.c_str(), rgb.data(), width, height)) return 0;

    QuietHost host(decline ? std::string() : extracted);
    {
        std::unique_ptr<mirel::ImageLoadScope> scope;
        if (shareLoads) scope = std::make_unique<mirel::ImageLoadScope>();
        mirel::Probe666(host, picture);
        mirel::Probe886(host, picture);
        mirel::Probe777(host, picture);
        mirel::Decode666(host, picture);
        mirel::Decode777(host, picture);
        mirel::Decode886(host, picture);
    }
    std::remove(picture.c_str());
    std::remove(extracted.c_str());
    return 0;
}
