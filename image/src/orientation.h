// The EXIF orientation of JPEG pictures: the tag, and turning stored pixels upright by it.
#pragma once

#include <cstdint>
#include <string>

#include "vexaro/vexaro.h"

namespace mirel {

// The orientation tag of the picture's EXIF block, 1..8; 1 (as stored) when there is none or the
// value is out of range.
int ReadExifOrientation(const std::string& path);

// Whether the orientation swaps width and height (5..8).
inline bool OrientationSwapsSides(int orientation) { return orientation >= 5 && orientation <= 8; }

// The upright copy of width x height RGB pixels stored with `orientation`; `width` and `height`
// become the upright size. Null when memory cannot be had (the caller keeps its block).
PicHandle OrientRgb(const std::uint8_t* rgb, std::uint32_t& width, std::uint32_t& height, int orientation);

}  // namespace mirel
