// HILL's sums of 15 neighbouring inverses with AVX: eight windows at a time, then four, each
// summed in registers in the same order as the portable loop, so the sums are the same bit for
// bit.
#include "simd/x86/kernels.h"

#if defined(__x86_64__)
#include <immintrin.h>

namespace mirel::simd::x86 {

__attribute__((target("avx"))) std::size_t WindowSums15Avx(const float* in, std::size_t n, float* out) {
    std::size_t x = 0;
    for (; x + 8 <= n; x += 8) {
        __m256 sum = _mm256_loadu_ps(in + x);
        for (std::size_t k = 1; k < 15; ++k) sum = _mm256_add_ps(sum, _mm256_loadu_ps(in + x + k));
        _mm256_storeu_ps(out + x, sum);
    }
    for (; x + 4 <= n; x += 4) {
        __m128 sum = _mm_loadu_ps(in + x);
        for (std::size_t k = 1; k < 15; ++k) sum = _mm_add_ps(sum, _mm_loadu_ps(in + x + k));
        _mm_storeu_ps(out + x, sum);
    }
    return x;
}

}  // namespace mirel::simd::x86
#endif
