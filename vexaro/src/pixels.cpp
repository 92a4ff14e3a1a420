// Small in-place pixel operations shared by the codecs and the image object.
#include <cstring>
#include <memory>
#include <new>

#include "internal.h"

using vexaro::Finish;

bool PicFlipRows(std::uint8_t* buffer, std::uint32_t bytesPerRow, std::uint32_t rows) noexcept {
    vexaro::BeginCall();
    if (!buffer) return Finish(kPicInvalidParameter);
    std::unique_ptr<std::uint8_t[]> temp(new (std::nothrow) std::uint8_t[bytesPerRow ? bytesPerRow : 1]);
    if (!temp) return Finish(kPicOutOfMemory);
    for (std::uint32_t top = 0, bottom = rows; top + 1 < bottom; ++top, --bottom) {
        std::uint8_t* a = buffer + std::size_t{top} * bytesPerRow;
        std::uint8_t* b = buffer + std::size_t{bottom - 1} * bytesPerRow;
        std::memcpy(temp.get(), a, bytesPerRow);
        std::memcpy(a, b, bytesPerRow);
        std::memcpy(b, temp.get(), bytesPerRow);
    }
    return Finish(kPicOk);
}

bool PicSwapRedBlue(std::uint8_t* rgb, std::uint32_t width, std::uint32_t height) noexcept {
    vexaro::BeginCall();
    if (!rgb) return Finish(kPicInvalidParameter);
    const std::size_t pixels = std::size_t{width} * height;
    for (std::size_t i = 0; i < pixels; ++i, rgb += 3) {
        const std::uint8_t first = rgb[0];
        rgb[0] = rgb[2];
        rgb[2] = first;
    }
    return Finish(kPicOk);
}

bool PicRGBToGray(const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height, std::uint8_t* gray) noexcept {
    vexaro::BeginCall();
    if (!rgb || !gray) return Finish(kPicInvalidParameter);
    const std::size_t pixels = std::size_t{width} * height;
    for (std::size_t i = 0; i < pixels; ++i, rgb += 3) {
        // The weights are applied green, blue, red in double precision and truncated; the JPEG
        // writer's gray output is made here too.
        const double sum = rgb[1] * 0.587 + rgb[2] * 0.114 + rgb[0] * 0.299;
        gray[i] = static_cast<std::uint8_t>(sum);
    }
    return Finish(kPicOk);
}
