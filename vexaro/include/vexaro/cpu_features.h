// The vector instructions this process may use, for every layer that picks a vector path at run
// time. One probe that every compiler builds: cpuid's feature bits and, for AVX and AVX-512, the
// register state the operating system saves (OSXSAVE, then XCR0), without which those
// instructions fault even where the processor has them.
//
// MIREL_SIMD=portable (or none) in the environment makes every answer false, so the portable
// paths run on any machine; processors other than x86 get the same answer. The environment is
// read once, at the first call.
#pragma once

#include <cstdint>

namespace vexaro::cpu {

struct Features {
    bool ssse3 = false;
    bool avx = false;
    bool f16c = false;  // only with AVX: its instructions are VEX-encoded
    bool avx2 = false;  // only with AVX
    bool avx512f = false;
    bool avx512bw = false;  // only with AVX-512F
};

// This process's answer.
const Features& Available() noexcept;

// What the probe reads: leaf 1's ECX, leaf 7's EBX (0 where the processor has no leaf 7) and
// XCR0, which counts only when ECX says OSXSAVE.
struct CpuidWords {
    std::uint32_t leaf1Ecx = 0;
    std::uint32_t leaf7Ebx = 0;
    std::uint64_t xcr0 = 0;
};
Features Decode(const CpuidWords& words) noexcept;

// Whether a value of MIREL_SIMD (null when unset) asks for the portable paths.
bool PortableRequested(const char* value) noexcept;

}  // namespace vexaro::cpu
