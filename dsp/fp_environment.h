// The floating-point environment the processors are verified in, and a guard
// that holds it for a scope whatever the host set. Hosts run plug-ins with
// flush-to-zero and denormals-are-zero on, and some change the rounding mode
// or unmask exceptions; any of these would change the output's bits or trap.
//
// Audio-thread code: in a host that keeps the default the guard is one read
// of the control register and one compare; otherwise two writes besides.
#pragma once

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
#include <xmmintrin.h>
#define FERNQUILL_HAVE_MXCSR 1
#elif defined(__aarch64__) && defined(__GNUC__)
#define FERNQUILL_HAVE_FPCR 1
#endif

namespace fernquill::detail {

// The MXCSR control bits every block runs under: round to nearest, FTZ and
// DAZ off, every exception masked (the power-on default). The sticky status
// flags (bits 0 to 5) are no part of the environment.
inline constexpr uint32_t kIeeeControl = 0x1F80u;
inline constexpr uint32_t kMxcsrControlMask = 0xFFC0u;
inline constexpr uint32_t kMxcsrStatusMask = 0x003Fu;

#ifdef FERNQUILL_HAVE_FPCR
// AArch64 keeps the modes in FPCR and the sticky flags apart, in FPSR. Its
// IEEE default is all zeros: round to nearest (RMode 0), FZ, FZ16 and the
// default-NaN mode off, no trap enabled, and none of the alternate handling
// bits (AH, FIZ, NEP) of newer cores. The defined bits all lie in the low
// word; the upper word reads as zero.
inline constexpr uint64_t kIeeeFpcr = 0;

inline uint64_t readFpcr() noexcept
{
    uint64_t fpcr = 0;
    __asm__ volatile("mrs %0, fpcr" : "=r"(fpcr));
    return fpcr;
}

inline void writeFpcr(uint64_t fpcr) noexcept
{
    __asm__ volatile("msr fpcr, %0" : : "r"(fpcr));
}
#endif

// For its lifetime, kIeeeControl. Writes the register only when the host's
// control bits differ, and then gives back the host's exact word on the way
// out, its status flags as they were: merging in the flags the block raised
// would take one more read of the register, which waits for the block's
// last operations to finish and doubled the guard's cost in 64-frame blocks.
// In a host that keeps the default nothing is written and the flags simply
// accumulate. Put it in a function that calls out of line into the
// arithmetic: the compiler does not order floating-point operations against
// control-register writes within one function.
class VerifiedEnvironment {
public:
    VerifiedEnvironment() noexcept
    {
#ifdef FERNQUILL_HAVE_MXCSR
        saved_ = _mm_getcsr();
        if ((saved_ & kMxcsrControlMask) != kIeeeControl) {
            changed_ = true;
            _mm_setcsr(kIeeeControl | (saved_ & kMxcsrStatusMask));
        }
#elif defined(FERNQUILL_HAVE_FPCR)
        const uint64_t fpcr = readFpcr();
        saved_ = static_cast<uint32_t>(fpcr);
        if (fpcr != kIeeeFpcr) {
            changed_ = true;
            writeFpcr(kIeeeFpcr);
        }
#endif
    }
    ~VerifiedEnvironment()
    {
#ifdef FERNQUILL_HAVE_MXCSR
        if (changed_) {
            _mm_setcsr(saved_);
        }
#elif defined(FERNQUILL_HAVE_FPCR)
        if (changed_) {
            writeFpcr(saved_);
        }
#endif
    }
    VerifiedEnvironment(const VerifiedEnvironment&) = delete;
    VerifiedEnvironment& operator=(const VerifiedEnvironment&) = delete;

private:
    [[maybe_unused]] uint32_t saved_ = 0;
    [[maybe_unused]] bool changed_ = false;
};

}  // namespace fernquill::detail
