// The syndrome-trellis decoder on arbitrary stego bits, and the encoder on small arbitrary
// covers and costs: whatever Embed accepts must come back from Extract, and wet elements stay.
//
// Input: byte 0 is the constraint height (mod 13, so 0 and out-of-range heights are tried too),
// bytes 1-2 the message length, byte 3 the segment length in units of 16 (0: one code); then
// per cover element a byte: bit 0 the cover bit, bit 1 the message bit of that index, the
// upper six bits its cost (63: wet).
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "hiding/stc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    const int height = data[0] % 13;
    const std::size_t messageLength = data[1] | std::size_t{data[2]} << 8;
    const std::size_t segmentLength = std::size_t{data[3]} * 16;
    std::vector<std::uint8_t> cover, message;
    std::vector<float> costs;
    for (std::size_t i = 4; i < size && cover.size() < 4096; ++i) {
        cover.push_back(data[i] & 1);
        message.push_back((data[i] >> 1) & 1);
        const unsigned c = data[i] >> 2;
        costs.push_back(c == 63 ? mirel::stc::kWet : static_cast<float>(c) / 8);
    }
    message.resize(std::min(messageLength, message.size() + 5));

    std::vector<std::uint8_t> extracted;
    mirel::stc::Extract(cover, messageLength, height, extracted);
    if (!extracted.empty() && extracted.size() != messageLength) std::abort();
    mirel::stc::ExtractFromSegments(cover, messageLength, height, segmentLength, extracted);

    std::vector<std::uint8_t> stego;
    if (!mirel::stc::EmbedInSegments(cover, costs, message, height, segmentLength, 1, stego)) return 0;
    if (stego.size() != cover.size()) std::abort();
    for (std::size_t j = 0; j < cover.size(); ++j)
        if (costs[j] == mirel::stc::kWet && stego[j] != cover[j]) std::abort();
    mirel::stc::ExtractFromSegments(stego, message.size(), height, segmentLength, extracted);
    if (!message.empty() && extracted != message) std::abort();
    return 0;
}
