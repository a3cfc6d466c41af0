// The processor's denormal handling while a plug-in runs. The tool keeps the
// IEEE default (gradual underflow) unless asked, because that is what the
// plug-in's own arithmetic is defined against; --flush-denormals reproduces
// the DAWs that switch flush-to-zero and denormals-are-zero on for the
// audio thread: FTZ and DAZ in MXCSR on x86-64, FZ in FPCR on AArch64 (one
// bit there does both, flushing subnormal inputs and results alike).
#pragma once

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
#include <xmmintrin.h>
#define VST2HOST_HAVE_MXCSR 1
#elif defined(__aarch64__) && defined(__GNUC__)
#define VST2HOST_HAVE_FPCR 1
#endif

namespace vst2host {

inline constexpr unsigned kMxcsrFlushToZero = 0x8000u;
inline constexpr unsigned kMxcsrDenormalsAreZero = 0x0040u;
inline constexpr uint64_t kFpcrFlushToZero = uint64_t{1} << 24;  // FZ

inline constexpr bool flushDenormalsSupported() noexcept
{
#if defined(VST2HOST_HAVE_MXCSR) || defined(VST2HOST_HAVE_FPCR)
    return true;
#else
    return false;
#endif
}

// Sets flush-to-zero for its lifetime when `on`, then restores the exact
// previous state (the status flags included: on x86-64 they share MXCSR with
// the modes, on AArch64 they are FPSR beside FPCR), so the host's own code
// around it is untouched.
class ScopedFlushDenormals {
public:
    explicit ScopedFlushDenormals(bool on) noexcept
    {
        if (!on) return;
#ifdef VST2HOST_HAVE_MXCSR
        saved_ = _mm_getcsr();
        active_ = true;
        _mm_setcsr(static_cast<unsigned>(saved_) | kMxcsrFlushToZero | kMxcsrDenormalsAreZero);
#elif defined(VST2HOST_HAVE_FPCR)
        __asm__ volatile("mrs %0, fpcr" : "=r"(saved_));
        __asm__ volatile("mrs %0, fpsr" : "=r"(savedFlags_));
        active_ = true;
        __asm__ volatile("msr fpcr, %0" : : "r"(saved_ | kFpcrFlushToZero));
#endif
    }
    ~ScopedFlushDenormals()
    {
        if (!active_) return;
#ifdef VST2HOST_HAVE_MXCSR
        _mm_setcsr(static_cast<unsigned>(saved_));
#elif defined(VST2HOST_HAVE_FPCR)
        __asm__ volatile("msr fpcr, %0" : : "r"(saved_));
        __asm__ volatile("msr fpsr, %0" : : "r"(savedFlags_));
#endif
    }
    ScopedFlushDenormals(const ScopedFlushDenormals&) = delete;
    ScopedFlushDenormals& operator=(const ScopedFlushDenormals&) = delete;

private:
    [[maybe_unused]] uint64_t saved_ = 0;
    [[maybe_unused]] uint64_t savedFlags_ = 0;
    bool active_ = false;
};

} // namespace vst2host
