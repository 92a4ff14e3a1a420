#include "hiding/palette.h"

namespace mirel {

void BuildRepeatedPalette(const PicRGBQuad* quantized, PaletteLayout layout, PicRGBQuad* out) {
    const int copies = layout.copies();
    for (int c = 0; c < layout.colours; ++c) {
        const PicRGBQuad colour{quantized[c].blue, quantized[c].green, quantized[c].red, 0};
        for (int j = 0; j < copies; ++j) out[c * copies + j] = colour;
    }
}

void EmbedInIndices(std::uint8_t* indices, std::size_t count, const std::uint8_t* payload, std::size_t payloadSize,
                    PaletteLayout layout) {
    const int bits = layout.payloadBits;
    const unsigned perByte = 8u / static_cast<unsigned>(bits);
    const unsigned mask = (1u << bits) - 1u;
    std::size_t payloadUnits = payloadSize * perByte;
    if (payloadUnits > count) payloadUnits = count;

    std::size_t i = 0;
    for (; i < payloadUnits; ++i) {
        const unsigned shift = static_cast<unsigned>(bits) * static_cast<unsigned>(i % perByte);
        const unsigned value = (payload[i / perByte] >> shift) & mask;
        indices[i] = static_cast<std::uint8_t>(((indices[i] << bits) & 0xFF) | value);
    }
    for (; i < count; ++i) indices[i] = static_cast<std::uint8_t>((indices[i] << bits) & 0xFF);
}

}  // namespace mirel
