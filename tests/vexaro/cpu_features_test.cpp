#include "vexaro/cpu_features.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using vexaro::cpu::CpuidWords;
using vexaro::cpu::Features;

// Leaf 1 ECX: SSSE3, OSXSAVE, AVX, F16C. Leaf 7 EBX: AVX2, AVX-512F, AVX-512BW.
constexpr std::uint32_t kEcxAll = (1u << 9) | (1u << 27) | (1u << 28) | (1u << 29);
constexpr std::uint32_t kEbxAll = (1u << 5) | (1u << 16) | (1u << 30);

std::string Names(const Features& f) {
    std::string names;
    for (const auto& [on, name] : {std::pair{f.ssse3, "ssse3"}, {f.avx, "avx"}, {f.f16c, "f16c"}, {f.avx2, "avx2"},
                                   {f.avx512f, "avx512f"}, {f.avx512bw, "avx512bw"}})
        if (on) names += names.empty() ? name : std::string(" ") + name;
    return names;
}

// A feature the processor has counts only when the system saves its registers: XCR0 bits 1-2
// (XMM, YMM) for AVX and what needs it, bits 5-7 (mask registers, ZMM) too for AVX-512.
TEST(CpuFeatures, DecodeNeedsTheRegisterStateTheSystemSaves) {
    struct Case {
        const char* what;
        CpuidWords words;
        const char* expected;
    };
    const Case cases[] = {
        {"everything", {kEcxAll, kEbxAll, 0xE7}, "ssse3 avx f16c avx2 avx512f avx512bw"},
        {"no OSXSAVE: XCR0 is not to be read", {kEcxAll & ~(1u << 27), kEbxAll, 0xE7}, "ssse3"},
        {"XMM only", {kEcxAll, kEbxAll, 0x3}, "ssse3"},
        {"YMM without ZMM", {kEcxAll, kEbxAll, 0x7}, "ssse3 avx f16c avx2"},
        {"no ZMM16-31", {kEcxAll, kEbxAll, 0x67}, "ssse3 avx f16c avx2"},
        {"no mask registers", {kEcxAll, kEbxAll, 0xC7}, "ssse3 avx f16c avx2"},
        {"leaf 7 without AVX", {(1u << 9) | (1u << 27), kEbxAll, 0xE7}, "ssse3"},
        {"AVX-512BW without AVX-512F", {kEcxAll, (1u << 5) | (1u << 30), 0xE7}, "ssse3 avx f16c avx2"},
        {"nothing", {0, 0, 0}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Names(vexaro::cpu::Decode(c.words)), c.expected) << c.what;
}

// The probe against the compiler's own, which reads the same bits by its own code; under the
// override, nothing at all. ctest runs this binary once more with MIREL_SIMD=portable.
TEST(CpuFeatures, ProbeAgreesWithTheCompilerOrTheOverride) {
    EXPECT_TRUE(vexaro::cpu::PortableRequested("portable"));
    EXPECT_TRUE(vexaro::cpu::PortableRequested("none"));
    EXPECT_FALSE(vexaro::cpu::PortableRequested(nullptr));
    EXPECT_FALSE(vexaro::cpu::PortableRequested(""));
    EXPECT_FALSE(vexaro::cpu::PortableRequested("avx2"));

    const Features& cpu = vexaro::cpu::Available();
    if (vexaro::cpu::PortableRequested(std::getenv("MIREL_SIMD"))) {
        EXPECT_EQ(Names(cpu), "");
        return;
    }
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    EXPECT_EQ(cpu.ssse3, __builtin_cpu_supports("ssse3") != 0);
    EXPECT_EQ(cpu.avx, __builtin_cpu_supports("avx") != 0);
    EXPECT_EQ(cpu.avx2, __builtin_cpu_supports("avx2") != 0);
    EXPECT_EQ(cpu.avx512f, __builtin_cpu_supports("avx512f") != 0);
    EXPECT_EQ(cpu.avx512bw, __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw"));
#if !defined(__clang__)  // clang 14 has no "f16c" here
    EXPECT_EQ(cpu.f16c, __builtin_cpu_supports("f16c") && __builtin_cpu_supports("avx"));
#endif
#else
    EXPECT_EQ(Names(cpu), "");
#endif
}

}  // namespace
