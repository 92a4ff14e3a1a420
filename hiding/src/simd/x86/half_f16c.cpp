// Half floats with F16C: eight conversions an instruction, rounding as the portable code does.
#include "simd/x86/kernels.h"

#if defined(__x86_64__)
#include <immintrin.h>

namespace mirel::simd::x86 {

__attribute__((target("f16c,avx"))) std::size_t FromFloatsF16c(const float* in, std::uint16_t* out, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         _mm256_cvtps_ph(_mm256_loadu_ps(in + i), _MM_FROUND_TO_NEAREST_INT));
    return i;
}

__attribute__((target("f16c,avx"))) std::size_t ToFloatsF16c(const std::uint16_t* in, float* out, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(out + i, _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i))));
    return i;
}

}  // namespace mirel::simd::x86
#endif
