// The floating-point environment the processors are verified in, and the
// one guard that holds it for a scope whatever the host set. Hosts run
// plug-ins with flush-to-zero and denormals-are-zero on, and some change the
// rounding mode or unmask exceptions; any of these would change the output's
// bits, a parameter's stored value or a displayed text, or trap.
//
// Audio-thread code: in a host that keeps the default the audio form of the
// guard is one read of the control register and one compare; otherwise two
// writes besides. The form for every other call writes once more on the way
// out, so that the host's status flags come back as they were.
#pragma once

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
#include <xmmintrin.h>
#define FERNQUILL_HAVE_MXCSR 1
#elif defined(__aarch64__) && defined(__GNUC__)
#define FERNQUILL_HAVE_FPCR 1
#endif

// For the work a guard's scope does: kept out of line from the function
// that holds the guard, and opaque to it (no inlining, no assumptions drawn
// from its body), since the compiler does not order floating-point
// operations against control-register writes within one function.
#if defined(__clang__)
#define FERNQUILL_OUT_OF_LINE __attribute__((noinline))
#elif defined(__GNUC__)
#define FERNQUILL_OUT_OF_LINE __attribute__((noinline, noipa))
#else
#define FERNQUILL_OUT_OF_LINE
#endif

namespace fernquill::detail {

// The MXCSR control bits every computation runs under: round to nearest,
// FTZ and DAZ off, every exception masked (the power-on default). The sticky
// status flags (bits 0 to 5) are no part of the environment.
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

// The sticky exception flags, which the host's word-given-back form restores.
inline uint64_t readFpsr() noexcept
{
    uint64_t fpsr = 0;
    __asm__ volatile("mrs %0, fpsr" : "=r"(fpsr));
    return fpsr;
}

inline void writeFpsr(uint64_t fpsr) noexcept
{
    __asm__ volatile("msr fpsr, %0" : : "r"(fpsr));
}
#endif

// What the host finds in its status flags when a guard's scope ends.
enum class HostFlags : uint8_t {
    // Exactly the flags it had: the whole word comes back bit for bit. For
    // every call that is not an audio block; costs one more register write
    // in a host that keeps the default.
    kGivenBack,
    // In a host that keeps the default, nothing is written and the flags the
    // block raised stay raised beside the host's own, as its own arithmetic
    // would leave them; in any other host the word comes back bit for bit.
    // For the audio path only: merging or dropping the block's flags would
    // take one more register access per block (a read waits for the block's
    // last operations to finish, and doubled the guard's cost in 64-frame
    // blocks).
    kRaisedStayInDefaultHost,
};

// For its lifetime, kIeeeControl, with every exception masked, so nothing in
// the scope can trap. Writes the register on the way in only when the host's
// control bits differ, and gives back the host's exact word on the way out
// as `flags` says. Put the scope's arithmetic in a function called out of
// line (FERNQUILL_OUT_OF_LINE, or another translation unit).
class VerifiedEnvironment {
public:
    explicit VerifiedEnvironment(HostFlags flags = HostFlags::kGivenBack) noexcept
    {
#ifdef FERNQUILL_HAVE_MXCSR
        saved_ = _mm_getcsr();
        const bool differs = (saved_ & kMxcsrControlMask) != kIeeeControl;
        if (differs) {
            _mm_setcsr(kIeeeControl | (saved_ & kMxcsrStatusMask));
        }
        changed_ = differs || flags == HostFlags::kGivenBack;
#elif defined(FERNQUILL_HAVE_FPCR)
        // FPCR holds only modes; the flags live in FPSR, saved apart.
        const uint64_t fpcr = readFpcr();
        saved_ = static_cast<uint32_t>(fpcr);
        if (fpcr != kIeeeFpcr) {
            changed_ = true;
            writeFpcr(kIeeeFpcr);
        }
        if (flags == HostFlags::kGivenBack) {
            restoreFlags_ = true;
            savedFlags_ = static_cast<uint32_t>(readFpsr());
        }
#else
        (void)flags;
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
        if (restoreFlags_) {
            writeFpsr(savedFlags_);
        }
#endif
    }
    VerifiedEnvironment(const VerifiedEnvironment&) = delete;
    VerifiedEnvironment& operator=(const VerifiedEnvironment&) = delete;

private:
    [[maybe_unused]] uint32_t saved_ = 0;
    [[maybe_unused]] bool changed_ = false;  // whether the way out writes the host's word back
    [[maybe_unused]] uint32_t savedFlags_ = 0;   // AArch64: the host's FPSR, for kGivenBack
    [[maybe_unused]] bool restoreFlags_ = false;
};

}  // namespace fernquill::detail
