// The coefficient path: a JPEG read as coefficients must write back, and the rewrite must read
// back to the same coefficients.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "vexaro/jpeg_coefficients.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vexaro::JpegCoefficients image;
    if (vexaro::ReadJpegCoefficients(data, size, image) != kPicOk) return 0;
    std::vector<std::uint8_t> rewritten;
    // libjpeg's writer refuses some things its reader lets through (a DC difference out of
    // range): that is a refusal, not a fault.
    if (vexaro::WriteJpegCoefficients(image, rewritten) != kPicOk) return 0;
    vexaro::JpegCoefficients again;
    if (vexaro::ReadJpegCoefficients(rewritten.data(), rewritten.size(), again) != kPicOk) std::abort();
    if (again.components.size() != image.components.size()) std::abort();
    for (std::size_t c = 0; c < image.components.size(); ++c)
        if (again.components[c].coefficients != image.components[c].coefficients) std::abort();
    return 0;
}
