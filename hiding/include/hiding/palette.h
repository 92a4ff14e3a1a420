// The palette methods' own steps: the repeated palette and the index rewriting that frees the
// low index bits for the payload without changing what any pixel shows.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vexaro/vexaro.h"

namespace mirel {

// How a palette method shares the 8 index bits between colour and payload.
struct PaletteLayout {
    int colours;        // colours asked of the quantizer: 64 or 128
    int payloadBits;    // low index bits carrying the payload: 2 or 1
    int copies() const { return 1 << payloadBits; }
};

inline constexpr PaletteLayout kPalette68Layout{64, 2};
inline constexpr PaletteLayout kPalette78Layout{128, 1};

// Fills all 256 entries of `out`: entry (c << payloadBits) + j shows quantized colour c for every
// j. Entries of colours the quantizer did not fill stay black, since `quantized` is expected
// zeroed beyond what it filled. Only blue, green and red are set; reserved is zeroed.
void BuildRepeatedPalette(const PicRGBQuad* quantized, PaletteLayout layout, PicRGBQuad* out);

// Rewrites every quantized index to its first copy (index << payloadBits) and lays the payload
// into the low bits of the first indices, least significant bits first. Indices past the
// payload keep pointing at the first copy; payload bits past `count` indices are not written.
void EmbedInIndices(std::uint8_t* indices, std::size_t count, const std::uint8_t* payload, std::size_t payloadSize,
                    PaletteLayout layout);

}  // namespace mirel
