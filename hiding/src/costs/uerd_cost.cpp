#include "costs/uerd_cost.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace mirel {

namespace {

constexpr std::size_t kBlock = 64;

}  // namespace

void UerdEnergies(const std::int16_t* coefficients, std::size_t widthInBlocks, std::size_t rowBegin,
                  std::size_t rowEnd, const std::uint16_t* quant, float* energy) {
    // D(b): the block's AC magnitudes weighted by their quantisation steps, added in mode order.
    for (std::size_t b = rowBegin * widthInBlocks; b < rowEnd * widthInBlocks; ++b) {
        const std::int16_t* block = coefficients + b * kBlock;
        float sum = 0;
        for (std::size_t k = 1; k < kBlock; ++k) sum += static_cast<float>(std::abs(block[k]) * quant[k]);
        energy[b] = sum;
    }
}

void UerdInverse(const float* energy, std::size_t widthInBlocks, std::size_t heightInBlocks, std::size_t rowBegin,
                 std::size_t rowEnd, float* inverse) {
    const std::size_t w = widthInBlocks, h = heightInBlocks;
    const auto at = [&](std::ptrdiff_t x, std::ptrdiff_t y) {
        x = std::clamp<std::ptrdiff_t>(x, 0, static_cast<std::ptrdiff_t>(w) - 1);
        y = std::clamp<std::ptrdiff_t>(y, 0, static_cast<std::ptrdiff_t>(h) - 1);
        return energy[static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x)];
    };
    for (std::size_t y = rowBegin; y < rowEnd; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            const auto sx = static_cast<std::ptrdiff_t>(x), sy = static_cast<std::ptrdiff_t>(y);
            float around = 0;
            for (std::ptrdiff_t dy = -1; dy <= 1; ++dy)
                for (std::ptrdiff_t dx = -1; dx <= 1; ++dx)
                    if (dx || dy) around += at(sx + dx, sy + dy);
            const float denominator = energy[y * w + x] + 0.25f * around;
            inverse[y * w + x] = denominator > 0 ? 1.0f / denominator : 0.0f;
        }
}

void UerdInverseEnergies(const std::int16_t* coefficients, std::size_t widthInBlocks, std::size_t heightInBlocks,
                         const std::uint16_t* quant, float* inverse) {
    if (widthInBlocks == 0 || heightInBlocks == 0) return;
    std::vector<float> energy(widthInBlocks * heightInBlocks);
    UerdEnergies(coefficients, widthInBlocks, 0, heightInBlocks, quant, energy.data());
    UerdInverse(energy.data(), widthInBlocks, heightInBlocks, 0, heightInBlocks, inverse);
}

}  // namespace mirel
