// Costs of changing a quantised DCT coefficient by one: UERD, from L. Guo, J. Ni, W. Su, C. Tang,
// Y.-Q. Shi, "Using statistical image model for JPEG steganography: uniform embedding revisited",
// IEEE TIFS 10(12), 2015:
//     rho(b, m) = q(m) / (D(b) + 0.25 * (D of the 8 blocks around b)),   D(b) = sum over AC modes k of |c(b, k)| q(k)
// for AC mode m of block b, q the component's quantisation table. Busy blocks and busy
// neighbourhoods are cheap, coarse modes dear; where D is 0 over the block and all around it,
// the cost is infinite (stc::kWet): a flat area is never changed. Blocks past the component's
// edge are taken to be the nearest edge block. A single pass over the coefficients: no pixel
// decode, no filtering.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hiding/stc.h"

namespace mirel {

// One component of widthInBlocks x heightInBlocks blocks, each 64 coefficients in natural order,
// row by row; quant: its 64 quantisation steps in natural order. inverse receives, per block,
// 1 / (D(b) + 0.25 x the neighbours' D), or 0 where that sum is 0.
void UerdInverseEnergies(const std::int16_t* coefficients, std::size_t widthInBlocks, std::size_t heightInBlocks,
                         const std::uint16_t* quant, float* inverse);

// The same in two passes over bands of block rows [rowBegin, rowEnd), so that several threads can
// share a component: UerdEnergies for every band (D per block into `energy`), then, once every
// band's energies are in, UerdInverse for every band. The results are UerdInverseEnergies's.
void UerdEnergies(const std::int16_t* coefficients, std::size_t widthInBlocks, std::size_t rowBegin,
                  std::size_t rowEnd, const std::uint16_t* quant, float* energy);
void UerdInverse(const float* energy, std::size_t widthInBlocks, std::size_t heightInBlocks, std::size_t rowBegin,
                 std::size_t rowEnd, float* inverse);

// The cost of changing AC mode m of a block whose inverse energy is `inverse`, q = quant[m].
inline float UerdCost(std::uint16_t q, float inverse) {
    return inverse != 0 ? static_cast<float>(q) * inverse : stc::kWet;
}

}  // namespace mirel
