// The processor's denormal handling while a plug-in runs. The tool keeps the
// IEEE default (gradual underflow) unless asked, because that is what the
// plug-in's own arithmetic is defined against; --flush-denormals reproduces
// the DAWs that switch flush-to-zero and denormals-are-zero on for the
// audio thread.
#pragma once

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
#include <xmmintrin.h>
#define VST2HOST_HAVE_MXCSR 1
#endif

namespace vst2host {

inline constexpr unsigned kMxcsrFlushToZero = 0x8000u;
inline constexpr unsigned kMxcsrDenormalsAreZero = 0x0040u;

inline constexpr bool flushDenormalsSupported() noexcept
{
#ifdef VST2HOST_HAVE_MXCSR
    return true;
#else
    return false;
#endif
}

// Sets FTZ and DAZ for its lifetime when `on`, then restores the exact
// previous control word (flags included), so the host's own code around it
// is untouched.
class ScopedFlushDenormals {
public:
    explicit ScopedFlushDenormals(bool on) noexcept
    {
#ifdef VST2HOST_HAVE_MXCSR
        if (on) {
            saved_ = _mm_getcsr();
            active_ = true;
            _mm_setcsr(saved_ | kMxcsrFlushToZero | kMxcsrDenormalsAreZero);
        }
#else
        (void)on;
#endif
    }
    ~ScopedFlushDenormals()
    {
#ifdef VST2HOST_HAVE_MXCSR
        if (active_) _mm_setcsr(saved_);
#endif
    }
    ScopedFlushDenormals(const ScopedFlushDenormals&) = delete;
    ScopedFlushDenormals& operator=(const ScopedFlushDenormals&) = delete;

private:
    unsigned saved_ = 0;
    bool active_ = false;
};

} // namespace vst2host
