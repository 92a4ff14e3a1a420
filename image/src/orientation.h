// The EXIF orientation of JPEG pictures: the tag, and turning stored pixels upright by it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "vexaro/vexaro.h"

namespace mirel {

// The orientation tag of the EXIF block among a JPEG file's first bytes, 1..8; 1 (as stored) when
// there is none, the value is out of range, or the block does not end within the bytes given.
int ReadExifOrientation(const std::uint8_t* bytes, std::size_t size);

// How many of a JPEG file's first bytes hold its EXIF block: the block is one segment of at most
// 64 KB, and the segments a writer may put before it are few.
inline constexpr std::size_t kExifSearchBytes = 256 * 1024;

// Whether the orientation swaps width and height (5..8).
inline bool OrientationSwapsSides(int orientation) { return orientation >= 5 && orientation <= 8; }

// Turns width x height RGB pixels stored with `orientation` upright where they are; `width` and
// `height` become the upright size. False when the bookkeeping (a bit a pixel) cannot be had; the
// pixels are then untouched.
bool OrientRgbInPlace(std::uint8_t* rgb, std::uint32_t& width, std::uint32_t& height, int orientation);

}  // namespace mirel
