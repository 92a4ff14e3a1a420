// Costs of changing a pixel by one: HILL, from B. Li, M. Wang, J. Huang, X. Li, "A new cost
// function for spatial image steganography", ICIP 2014:
//     rho = L15 * (1 / (L3 * |KB * X|))
// with KB the 3x3 high-pass kernel [-1 2 -1; 2 -4 2; -1 2 -1], L3 and L15 the 3x3 and 15x15
// mean filters, and the picture mirrored at its edges. Textured pixels are cheap, smooth ones dear.
//
// Where the high-pass residual vanishes over a whole 3x3 neighbourhood the picture is flat (a
// painted area, a clipped sky, a gradient); every pixel within 7 of such a point gets kWet, so
// flat and few-colour areas are never changed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mirel {

// One plane: the sample of pixel (x, y) is at plane[(y * width + x) * step]; the cost goes to
// costs[(y * width + x) * step]. Other entries of `costs` are left alone, so three calls fill
// the costs of an interleaved RGB buffer.
void HillCosts(const std::uint8_t* plane, std::uint32_t width, std::uint32_t height, unsigned step, float* costs);
// The same costs as IEEE half floats (bits), rounded to nearest, in a plane of their own: the
// cost of pixel (x, y) goes to costs[y * width + x]. For the per-sample costs of a big picture,
// in half the memory. Costs lie in (0, 9] or are infinite, well inside the range.
void HillCostsHalf(const std::uint8_t* plane, std::uint32_t width, std::uint32_t height, unsigned step,
                   std::uint16_t* costs);

}  // namespace mirel
