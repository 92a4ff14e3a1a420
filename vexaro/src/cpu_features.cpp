#include "vexaro/cpu_features.h"

#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace vexaro::cpu {

namespace {

constexpr std::uint32_t kSsse3 = 1u << 9, kOsxsave = 1u << 27, kAvx = 1u << 28, kF16c = 1u << 29;  // leaf 1, ECX
constexpr std::uint32_t kAvx2 = 1u << 5, kAvx512f = 1u << 16, kAvx512bw = 1u << 30;              // leaf 7, EBX
// XCR0: the XMM and YMM halves for AVX; for AVX-512 also the mask registers, the upper halves
// of ZMM0-15 and all of ZMM16-31.
constexpr std::uint64_t kYmmState = 0x6, kZmmState = 0xE6;

Features Probe() noexcept {
    if (PortableRequested(std::getenv("MIREL_SIMD"))) return {};
#if defined(__x86_64__) || defined(__i386__)
    CpuidWords words;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return {};
    words.leaf1Ecx = ecx;
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) words.leaf7Ebx = ebx;
    if (words.leaf1Ecx & kOsxsave) {
        // The instruction itself: the intrinsic would need the xsave target on this function.
        std::uint32_t low = 0, high = 0;
        __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
        words.xcr0 = (std::uint64_t{high} << 32) | low;
    }
    return Decode(words);
#else
    return {};
#endif
}

}  // namespace

Features Decode(const CpuidWords& words) noexcept {
    const std::uint32_t ecx = words.leaf1Ecx, ebx = words.leaf7Ebx;
    const std::uint64_t xcr0 = ecx & kOsxsave ? words.xcr0 : 0;
    Features f;
    f.ssse3 = ecx & kSsse3;
    f.avx = (ecx & kAvx) && (xcr0 & kYmmState) == kYmmState;
    f.f16c = f.avx && (ecx & kF16c);
    f.avx2 = f.avx && (ebx & kAvx2);
    f.avx512f = f.avx && (ebx & kAvx512f) && (xcr0 & kZmmState) == kZmmState;
    f.avx512bw = f.avx512f && (ebx & kAvx512bw);
    return f;
}

bool PortableRequested(const char* value) noexcept {
    return value && (std::strcmp(value, "portable") == 0 || std::strcmp(value, "none") == 0);
}

const Features& Available() noexcept {
    static const Features features = Probe();
    return features;
}

}  // namespace vexaro::cpu
