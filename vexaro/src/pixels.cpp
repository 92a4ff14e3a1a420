// Small in-place pixel operations shared by the codecs and the image object.
#include <cstring>
#include <memory>
#include <new>

#include "internal.h"
#include "vexaro/cpu_features.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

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

namespace {

#if defined(__x86_64__) || defined(__i386__)
// Byte i of 16 swapped pixels (48 bytes) comes from byte SwappedFrom(i).
constexpr int SwappedFrom(int i) { return i / 3 * 3 + 2 - i % 3; }

// The shuffle that takes, for output vector `out`, the bytes that come from input vector `in`
// (-128: a zero there, filled from another input).
struct SwapMasks {
    alignas(16) std::int8_t m[3][3][16];
};
constexpr SwapMasks MakeSwapMasks() {
    SwapMasks masks{};
    for (int out = 0; out < 3; ++out)
        for (int in = 0; in < 3; ++in)
            for (int j = 0; j < 16; ++j) {
                const int from = SwappedFrom(16 * out + j) - 16 * in;
                masks.m[out][in][j] = static_cast<std::int8_t>(from >= 0 && from < 16 ? from : -128);
            }
    return masks;
}
constexpr SwapMasks kSwapMasks = MakeSwapMasks();

// Sixteen pixels per three loads and stores: the byte loop costs a fifth of a 24-megapixel BMP
// read or write otherwise. Returns the pixels it did not reach.
__attribute__((target("ssse3"))) std::size_t SwapRedBlueWide(std::uint8_t*& rgb, std::size_t pixels) {
    const auto mask = [](int out, int in) {
        return _mm_load_si128(reinterpret_cast<const __m128i*>(kSwapMasks.m[out][in]));
    };
    const __m128i m00 = mask(0, 0), m01 = mask(0, 1), m10 = mask(1, 0), m11 = mask(1, 1), m12 = mask(1, 2),
                  m21 = mask(2, 1), m22 = mask(2, 2);
    for (; pixels >= 16; pixels -= 16, rgb += 48) {
        auto* v = reinterpret_cast<__m128i*>(rgb);
        const __m128i a = _mm_loadu_si128(v), b = _mm_loadu_si128(v + 1), c = _mm_loadu_si128(v + 2);
        _mm_storeu_si128(v, _mm_or_si128(_mm_shuffle_epi8(a, m00), _mm_shuffle_epi8(b, m01)));
        _mm_storeu_si128(v + 1, _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, m10), _mm_shuffle_epi8(b, m11)),
                                             _mm_shuffle_epi8(c, m12)));
        _mm_storeu_si128(v + 2, _mm_or_si128(_mm_shuffle_epi8(b, m21), _mm_shuffle_epi8(c, m22)));
    }
    return pixels;
}

std::size_t SwapRedBlueFast(std::uint8_t*& rgb, std::size_t pixels) {
    return vexaro::cpu::Available().ssse3 ? SwapRedBlueWide(rgb, pixels) : pixels;
}
#else
std::size_t SwapRedBlueFast(std::uint8_t*&, std::size_t pixels) { return pixels; }
#endif

}  // namespace

bool PicSwapRedBlue(std::uint8_t* rgb, std::uint32_t width, std::uint32_t height) noexcept {
    vexaro::BeginCall();
    if (!rgb) return Finish(kPicInvalidParameter);
    const std::size_t pixels = SwapRedBlueFast(rgb, std::size_t{width} * height);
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
