#include "hiding/palette.h"

#include <cstddef>
#include <cstdint>

namespace mirel {

void BuildRepeatedPalette(const PicRGBQuad* quantized, PaletteLayout layout, PicRGBQuad* out) {
    const int copies = layout.copies();
    for (int c = 0; c < layout.colours; ++c) {
        const PicRGBQuad colour{quantized[c].blue, quantized[c].green, quantized[c].red, 0};
        for (int j = 0; j < copies; ++j) out[c * copies + j] = colour;
    }
}

namespace {

// Whole payload bytes, `Bits` bits to an index, least significant first: a constant unit count
// per byte keeps divisions off the path.
template <unsigned Bits>
void EmbedWholeBytes(std::uint8_t* indices, const std::uint8_t* payload, std::size_t bytes) {
    constexpr unsigned perByte = 8u / Bits, mask = (1u << Bits) - 1u;
    for (std::size_t k = 0; k < bytes; ++k) {
        unsigned p = payload[k];
        std::uint8_t* u = indices + k * perByte;
        for (unsigned m = 0; m < perByte; ++m, p >>= Bits)
            u[m] = static_cast<std::uint8_t>(((u[m] << Bits) & 0xFF) | (p & mask));
    }
}

}  // namespace

void EmbedInIndices(std::uint8_t* indices, std::size_t count, const std::uint8_t* payload, std::size_t payloadSize,
                    PaletteLayout layout) {
    const int bits = layout.payloadBits;
    const unsigned perByte = 8u / static_cast<unsigned>(bits);
    const unsigned mask = (1u << bits) - 1u;
    std::size_t payloadUnits = payloadSize * perByte;
    if (payloadUnits > count) payloadUnits = count;

    std::size_t i = 0;
    const std::size_t wholeBytes = payloadUnits / perByte;
    if (bits == 1) EmbedWholeBytes<1>(indices, payload, wholeBytes), i = wholeBytes * perByte;
    if (bits == 2) EmbedWholeBytes<2>(indices, payload, wholeBytes), i = wholeBytes * perByte;
    for (; i < payloadUnits; ++i) {
        const unsigned shift = static_cast<unsigned>(bits) * static_cast<unsigned>(i % perByte);
        const unsigned value = (payload[i / perByte] >> shift) & mask;
        indices[i] = static_cast<std::uint8_t>(((indices[i] << bits) & 0xFF) | value);
    }
    for (; i < count; ++i) indices[i] = static_cast<std::uint8_t>((indices[i] << bits) & 0xFF);
}

}  // namespace mirel
