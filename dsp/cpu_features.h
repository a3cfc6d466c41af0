// What the processor and the system let a kernel use, read once from CPUID
// and XGETBV (on AArch64, from the hardware capabilities the kernel reports),
// and what a translation unit's compile flags let the compiler emit. The kernel table (dsp/block_dispatch.h) names, for each kernel, every
// feature its flags enable; a kernel runs only where the machine has them all.
//
// A feature counts as present only when the system also saves the registers
// it works on: the AVX family needs the SSE and AVX state enabled in XCR0,
// AVX-512 also the mask and upper ZMM state. A processor that reports AVX2
// without SSE4.1 (no real chip does, but an emulator can) has AVX2 and not
// SSE4.1 here, so a kernel built with -mavx2 does not run on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#include <cpuid.h>
#define FERNQUILL_HAVE_CPUID 1
#endif
#if defined(__aarch64__) && defined(__linux__)
#include <sys/auxv.h>
#define FERNQUILL_HAVE_HWCAP 1
#endif

namespace fernquill::cpu {

using FeatureSet = uint32_t;

inline constexpr FeatureSet kSse2 = 1u << 0;  // baseline x86-64
inline constexpr FeatureSet kSse3 = 1u << 1;
inline constexpr FeatureSet kSsse3 = 1u << 2;
inline constexpr FeatureSet kSse41 = 1u << 3;
inline constexpr FeatureSet kSse42 = 1u << 4;  // CRC32 included
inline constexpr FeatureSet kPopcnt = 1u << 5;
inline constexpr FeatureSet kXsave = 1u << 6;
inline constexpr FeatureSet kAvx = 1u << 7;
inline constexpr FeatureSet kAvx2 = 1u << 8;
inline constexpr FeatureSet kFma = 1u << 9;
inline constexpr FeatureSet kF16c = 1u << 10;
inline constexpr FeatureSet kBmi1 = 1u << 11;
inline constexpr FeatureSet kBmi2 = 1u << 12;
inline constexpr FeatureSet kLzcnt = 1u << 13;
inline constexpr FeatureSet kMovbe = 1u << 14;
inline constexpr FeatureSet kAvx512f = 1u << 15;
inline constexpr FeatureSet kAvx512dq = 1u << 16;
inline constexpr FeatureSet kAvx512cd = 1u << 17;
inline constexpr FeatureSet kAvx512bw = 1u << 18;
inline constexpr FeatureSet kAvx512vl = 1u << 19;
// AArch64: Advanced SIMD with double lanes (every AArch64 Linux machine has
// it; it is read all the same, so that the table's rule holds there too).
inline constexpr FeatureSet kAsimd = 1u << 20;

struct FeatureName {
    FeatureSet bit;
    const char* name;  // as GCC's -m options and __builtin_cpu_supports spell it
};

inline constexpr FeatureName kFeatureNames[] = {
    {kSse2, "sse2"},         {kSse3, "sse3"},         {kSsse3, "ssse3"},       {kSse41, "sse4.1"},
    {kSse42, "sse4.2"},      {kPopcnt, "popcnt"},     {kXsave, "xsave"},       {kAvx, "avx"},
    {kAvx2, "avx2"},         {kFma, "fma"},           {kF16c, "f16c"},         {kBmi1, "bmi"},
    {kBmi2, "bmi2"},         {kLzcnt, "lzcnt"},       {kMovbe, "movbe"},       {kAvx512f, "avx512f"},
    {kAvx512dq, "avx512dq"}, {kAvx512cd, "avx512cd"}, {kAvx512bw, "avx512bw"}, {kAvx512vl, "avx512vl"},
    {kAsimd, "asimd"},  // as the kernel's hardware capabilities spell it
};

// What GCC 12 and Clang 14 enable with each option, beyond baseline x86-64
// (`gcc -mavx2 -dM -E - </dev/null` lists the macros): -mavx2 brings SSE3 to
// SSE4.2, POPCNT, CRC32, XSAVE and AVX with it; -mfma the same without AVX2;
// -mavx512f the whole of -mavx2 besides AVX-512F (but not FMA: give -mfma too
// for the VEX-encoded fused operations). A kernel's unit asserts that its set
// is exactly what its flags enable (kCompiledFeatures below).
// The baseline is what the library itself is built for: SSE2 on x86-64,
// Advanced SIMD on AArch64 (GCC's and Clang's default there).
#if defined(__aarch64__)
inline constexpr FeatureSet kBaseline = kAsimd;
#else
inline constexpr FeatureSet kBaseline = kSse2;
#endif
inline constexpr FeatureSet kAvxEnables = kBaseline | kSse3 | kSsse3 | kSse41 | kSse42 | kPopcnt | kXsave | kAvx;
inline constexpr FeatureSet kAvx2Enables = kAvxEnables | kAvx2;
inline constexpr FeatureSet kAvx2FmaEnables = kAvx2Enables | kFma;
inline constexpr FeatureSet kFmaEnables = kAvxEnables | kFma;  // -mfma alone: 128-bit (and 256-bit) FMA
inline constexpr FeatureSet kAvx512fEnables = kAvx2Enables | kAvx512f;

// The features this translation unit is compiled for, from the compiler's
// predefined macros. Deliberately not inline: each translation unit that
// includes this header gets its own value, which is the point. A kernel's
// unit asserts that its table row names exactly these.
constexpr FeatureSet kCompiledFeatures = 0
#if defined(__SSE2__) || defined(__x86_64__)
                                         | kSse2
#endif
#ifdef __SSE3__
                                         | kSse3
#endif
#ifdef __SSSE3__
                                         | kSsse3
#endif
#ifdef __SSE4_1__
                                         | kSse41
#endif
#if defined(__SSE4_2__) || defined(__CRC32__)
                                         | kSse42
#endif
#ifdef __POPCNT__
                                         | kPopcnt
#endif
#ifdef __XSAVE__
                                         | kXsave
#endif
#ifdef __AVX__
                                         | kAvx
#endif
#ifdef __AVX2__
                                         | kAvx2
#endif
#ifdef __FMA__
                                         | kFma
#endif
#ifdef __F16C__
                                         | kF16c
#endif
#ifdef __BMI__
                                         | kBmi1
#endif
#ifdef __BMI2__
                                         | kBmi2
#endif
#ifdef __LZCNT__
                                         | kLzcnt
#endif
#ifdef __MOVBE__
                                         | kMovbe
#endif
#ifdef __AVX512F__
                                         | kAvx512f
#endif
#ifdef __AVX512DQ__
                                         | kAvx512dq
#endif
#ifdef __AVX512CD__
                                         | kAvx512cd
#endif
#ifdef __AVX512BW__
                                         | kAvx512bw
#endif
#ifdef __AVX512VL__
                                         | kAvx512vl
#endif
#if defined(__aarch64__) && defined(__ARM_NEON)
                                         | kAsimd
#endif
    ;

struct Machine {
    char vendor[13];  // "AuthenticAMD", "GenuineIntel", ...; "arm64" on AArch64
    char brand[49];   // the processor's name string, when it has one
    int32_t family;   // display family and model, extended fields included
    int32_t model;
    FeatureSet features;  // usable: reported by the processor and saved by the system
};

// Writes the names of `set`'s features, space separated, into text.
inline void describe(FeatureSet set, char* text, size_t size) noexcept
{
    size_t at = 0;
    if (size == 0) {
        return;
    }
    text[0] = '\0';
    for (const FeatureName& f : kFeatureNames) {
        if ((set & f.bit) != 0 && at + 1 < size) {
            const int n = std::snprintf(text + at, size - at, "%s%s", at == 0 ? "" : " ", f.name);
            at = n < 0 ? size : at + static_cast<size_t>(n);
        }
    }
}

#ifdef FERNQUILL_HAVE_CPUID
namespace probe {

inline uint64_t xcr0() noexcept
{
    uint32_t lo = 0;
    uint32_t hi = 0;
    // The mnemonic, not the intrinsic: this unit is not compiled with -mxsave.
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (static_cast<uint64_t>(hi) << 32) | lo;
}

inline bool bit(uint32_t word, int n) noexcept
{
    return ((word >> n) & 1u) != 0;
}

}  // namespace probe
#endif

// Reads the processor. Cheap but not free (CPUID exits a virtual machine):
// call machine() instead, which reads once.
inline Machine readMachine() noexcept
{
    Machine m{};
    std::strcpy(m.vendor, "unknown");
#ifdef FERNQUILL_HAVE_CPUID
    uint32_t a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(0, &a, &b, &c, &d) == 0) {
        return m;
    }
    const uint32_t maxLeaf = a;
    std::memcpy(m.vendor, &b, 4);
    std::memcpy(m.vendor + 4, &d, 4);
    std::memcpy(m.vendor + 8, &c, 4);
    m.vendor[12] = '\0';

    __get_cpuid(1, &a, &b, &c, &d);
    const uint32_t baseFamily = (a >> 8) & 0xFu;
    uint32_t family = baseFamily;
    uint32_t model = (a >> 4) & 0xFu;
    if (baseFamily == 0xFu) {
        family += (a >> 20) & 0xFFu;
    }
    if (baseFamily == 0x6u || baseFamily == 0xFu) {
        model += ((a >> 16) & 0xFu) << 4;
    }
    m.family = static_cast<int32_t>(family);
    m.model = static_cast<int32_t>(model);
    const uint32_t ecx1 = c;
    const uint32_t edx1 = d;

    FeatureSet f = 0;
    f |= probe::bit(edx1, 26) ? kSse2 : 0;
    f |= probe::bit(ecx1, 0) ? kSse3 : 0;
    f |= probe::bit(ecx1, 9) ? kSsse3 : 0;
    f |= probe::bit(ecx1, 19) ? kSse41 : 0;
    f |= probe::bit(ecx1, 20) ? kSse42 : 0;
    f |= probe::bit(ecx1, 22) ? kMovbe : 0;
    f |= probe::bit(ecx1, 23) ? kPopcnt : 0;
    f |= probe::bit(ecx1, 26) ? kXsave : 0;

    // XGETBV exists only when the system has enabled XSAVE (OSXSAVE).
    const uint64_t state = probe::bit(ecx1, 27) ? probe::xcr0() : 0;
    const bool avxState = (state & 0x6u) == 0x6u;       // XMM and YMM
    const bool avx512State = (state & 0xE6u) == 0xE6u;  // and opmask, ZMM_Hi256, Hi16_ZMM
    if (avxState) {
        f |= probe::bit(ecx1, 28) ? kAvx : 0;
        f |= probe::bit(ecx1, 12) ? kFma : 0;
        f |= probe::bit(ecx1, 29) ? kF16c : 0;
    }
    if (maxLeaf >= 7) {
        __get_cpuid_count(7, 0, &a, &b, &c, &d);
        f |= probe::bit(b, 3) ? kBmi1 : 0;
        f |= probe::bit(b, 8) ? kBmi2 : 0;
        if (avxState) {
            f |= probe::bit(b, 5) ? kAvx2 : 0;
        }
        if (avx512State) {
            f |= probe::bit(b, 16) ? kAvx512f : 0;
            f |= probe::bit(b, 17) ? kAvx512dq : 0;
            f |= probe::bit(b, 28) ? kAvx512cd : 0;
            f |= probe::bit(b, 30) ? kAvx512bw : 0;
            f |= probe::bit(b, 31) ? kAvx512vl : 0;
        }
    }
    if (__get_cpuid(0x80000000u, &a, &b, &c, &d) != 0) {
        const uint32_t maxExtended = a;
        if (maxExtended >= 0x80000001u) {
            __get_cpuid(0x80000001u, &a, &b, &c, &d);
            f |= probe::bit(c, 5) ? kLzcnt : 0;
        }
        if (maxExtended >= 0x80000004u) {
            uint32_t words[12];
            for (uint32_t leaf = 0; leaf < 3; ++leaf) {
                __get_cpuid(0x80000002u + leaf, &words[4 * leaf], &words[4 * leaf + 1], &words[4 * leaf + 2],
                            &words[4 * leaf + 3]);
            }
            std::memcpy(m.brand, words, 48);
            m.brand[48] = '\0';
            // Some processors pad the name at the front.
            size_t lead = 0;
            while (m.brand[lead] == ' ') {
                ++lead;
            }
            std::memmove(m.brand, m.brand + lead, sizeof m.brand - lead);
        }
    }
    m.features = f;
#elif defined(FERNQUILL_HAVE_HWCAP)
    // Family and model stay 0: nothing here depends on the core's design.
    std::strcpy(m.vendor, "arm64");
    m.features = (getauxval(AT_HWCAP) & HWCAP_ASIMD) != 0 ? kAsimd : 0;
#endif
    return m;
}

// This machine, read on first call.
inline const Machine& machine() noexcept
{
    static const Machine m = readMachine();
    return m;
}

// First-generation Zen (family 0x17, models below 0x30: Zen 1 and Zen+)
// executes each 256-bit operation as two 128-bit halves.
inline bool splitsWideVectors(const Machine& m) noexcept
{
    return std::strcmp(m.vendor, "AuthenticAMD") == 0 && m.family == 0x17 && m.model < 0x30;
}

}  // namespace fernquill::cpu
