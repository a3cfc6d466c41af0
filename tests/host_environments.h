// A test host that runs each call into a face in the floating-point
// environment a real host may have set: flush-to-zero, denormals-are-zero,
// another rounding mode, exceptions unmasked, status flags already raised,
// and their mixes, on the SSE control register and the x87 one alike (as
// fesetround and feenableexcept set both). Every face must give a default
// host's results in each, never trap, and hand the host's words back.
//
// A face's scenario is a table of calls, run once per environment on fresh
// instances seeded alike; each call appends what it got back (values,
// texts, state bytes, output samples) to its own record, and the records of
// every environment are compared with the default host's, call by call.
#pragma once

#include <gtest/gtest.h>

#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#define FERNQUILL_TEST_HOST_ENVIRONMENTS 1
#endif

namespace facetest {

#ifdef FERNQUILL_TEST_HOST_ENVIRONMENTS

inline constexpr uint32_t kMxcsrDefault = 0x1F80u;
inline constexpr uint32_t kMxcsrControl = 0xFFC0u;
inline constexpr uint32_t kMxcsrFlags = 0x003Fu;
inline constexpr uint32_t kFtz = 0x8000u;
inline constexpr uint32_t kDaz = 0x0040u;
inline constexpr uint32_t kDown = 0x2000u;
inline constexpr uint32_t kUp = 0x4000u;
inline constexpr uint32_t kTowardZero = 0x6000u;
inline constexpr uint32_t kInexactMask = 0x1000u;
inline constexpr uint32_t kDenormalMask = 0x0100u;

struct HostEnvironment {
    const char* name;
    uint32_t mxcsr;  // the x87 word follows it: same rounding, same masks
};

inline const HostEnvironment kHostEnvironments[] = {
    {"default", kMxcsrDefault},
    {"FTZ", kMxcsrDefault | kFtz},
    {"DAZ", kMxcsrDefault | kDaz},
    {"FTZ and DAZ", kMxcsrDefault | kFtz | kDaz},
    {"rounding down", kMxcsrDefault | kDown},
    {"rounding up", kMxcsrDefault | kUp},
    {"rounding toward zero", kMxcsrDefault | kTowardZero},
    {"every exception unmasked", 0u},
    {"inexact unmasked", kMxcsrDefault & ~kInexactMask},
    {"denormal unmasked, DAZ", (kMxcsrDefault & ~kDenormalMask) | kDaz},
    {"default, every flag raised", kMxcsrDefault | kMxcsrFlags},
    {"FTZ, DAZ, toward zero, flags raised", kMxcsrDefault | kFtz | kDaz | kTowardZero | 0x21u},
    {"rounding down, every exception unmasked, flags raised", kDown | 0x3Fu},
};

// The x87 control word a host with this MXCSR has: 64-bit precision, the
// same rounding mode, the same exceptions masked.
constexpr uint16_t x87ControlFor(uint32_t mxcsr)
{
    const uint16_t rounding = static_cast<uint16_t>(((mxcsr >> 13) & 3u) << 10);
    const uint16_t masks = static_cast<uint16_t>((mxcsr >> 7) & 0x3Fu);
    return static_cast<uint16_t>(0x0300u | 0x0040u | rounding | masks);
}

inline uint16_t x87Control()
{
    uint16_t cw = 0;
    __asm__ volatile("fnstcw %0" : "=m"(cw));
    return cw;
}
inline uint16_t x87Status()
{
    uint16_t sw = 0;
    __asm__ volatile("fnstsw %0" : "=m"(sw));
    return sw;
}
inline void setX87Control(uint16_t cw)
{
    __asm__ volatile("fnclex\n\tfldcw %0" : : "m"(cw));
}

// Whether writing the control register sticks here: valgrind keeps the
// default environment whatever is written.
inline bool controlRegisterHeld()
{
    _mm_setcsr(kMxcsrDefault | kFtz | kDaz | kTowardZero);
    const bool held = (_mm_getcsr() & kMxcsrControl) == (kMxcsrDefault | kFtz | kDaz | kTowardZero);
    _mm_setcsr(kMxcsrDefault);
    return held;
}

// What one call left behind.
struct CallOutcome {
    bool trapped = false;
    uint32_t mxcsr = 0;
    uint16_t x87Control = 0;
    uint16_t x87Status = 0;
};

namespace detail {
inline sigjmp_buf& trapJump()
{
    static sigjmp_buf jump;
    return jump;
}
inline void onTrap(int /*signal*/)
{
    siglongjmp(trapJump(), 1);
}
}  // namespace detail

// Runs call() with the host's environment set, and reads what it leaves. A
// trap is caught and reported rather than ending the test run.
__attribute__((noinline)) inline CallOutcome callInHost(const HostEnvironment& host, const std::function<void()>& call)
{
    CallOutcome outcome;
    struct sigaction action {};
    struct sigaction previous {};
    action.sa_handler = detail::onTrap;
    sigemptyset(&action.sa_mask);
    sigaction(SIGFPE, &action, &previous);
    if (sigsetjmp(detail::trapJump(), 1) == 0) {
        setX87Control(x87ControlFor(host.mxcsr));
        _mm_setcsr(host.mxcsr);
        call();
        outcome.mxcsr = _mm_getcsr();
        outcome.x87Control = x87Control();
        outcome.x87Status = x87Status();
    } else {
        outcome.trapped = true;
    }
    _mm_setcsr(kMxcsrDefault);
    setX87Control(0x037Fu);
    sigaction(SIGFPE, &previous, nullptr);
    return outcome;
}

// What a call must hand back: the host's word bit for bit; an audio block,
// in a host that keeps the default, may leave the flags its arithmetic
// raised beside the host's (the guard saves a register write per block).
inline std::string wordProblem(const HostEnvironment& host, const CallOutcome& got, bool audio)
{
    char text[160];
    if (got.x87Control != x87ControlFor(host.mxcsr) || (got.x87Status & 0x3Fu) != 0) {
        std::snprintf(text, sizeof text, "x87 control %04x status %04x after the call", got.x87Control, got.x87Status);
        return text;
    }
    const bool keepsDefault = (host.mxcsr & kMxcsrControl) == kMxcsrDefault;
    const bool exact = got.mxcsr == host.mxcsr;
    const bool accumulated = (got.mxcsr & kMxcsrControl) == (host.mxcsr & kMxcsrControl) &&
                             (got.mxcsr & host.mxcsr & kMxcsrFlags) == (host.mxcsr & kMxcsrFlags);
    if (exact || (audio && keepsDefault && accumulated)) {
        return {};
    }
    std::snprintf(text, sizeof text, "MXCSR %04x before the call, %04x after it", host.mxcsr, got.mxcsr);
    return text;
}

// What each call of a scenario got back, as bytes.
struct Record {
    std::vector<unsigned char> bytes;
    void put(const void* data, std::size_t size)
    {
        const auto* b = static_cast<const unsigned char*>(data);
        bytes.insert(bytes.end(), b, b + size);
    }
    template <class T>
    void put(const T& value)
    {
        put(&value, sizeof value);
    }
    void putText(const char* text) { put(text, std::strlen(text) + 1); }
};

// One call of a face: what it is, whether it is an audio callback, and the
// call itself, which writes what it got into the record given. Records are
// reserved ahead, so recording allocates nothing inside the host's
// environment.
struct Call {
    std::string name;
    bool audio;
    std::function<void(Record&)> run;
};

// Builds a scenario's calls on instances it makes (seeded alike each time);
// what the calls share lives as long as they do. The calls create and
// destroy the instances themselves, so those run in the host's environment
// too.
using Scenario = std::function<std::vector<Call>()>;

// Runs the scenario in every environment and expects the default host's
// records from each, no trap, and the host's words back.
inline void expectDefaultResultsInEveryHost(const Scenario& scenario)
{
    std::vector<Record> want;
    for (const HostEnvironment& host : kHostEnvironments) {
        SCOPED_TRACE(host.name);
        std::vector<Call> calls = scenario();
        std::vector<Record> got(calls.size());
        for (std::size_t i = 0; i < calls.size(); ++i) {
            got[i].bytes.reserve(1u << 16);
            Record& r = got[i];
            const CallOutcome outcome = callInHost(host, [&] { calls[i].run(r); });
            ASSERT_FALSE(outcome.trapped) << calls[i].name << " trapped";
            const std::string problem = wordProblem(host, outcome, calls[i].audio);
            EXPECT_TRUE(problem.empty()) << calls[i].name << ": " << problem;
        }
        if (want.empty()) {
            want = got;
            continue;
        }
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].bytes, want[i].bytes) << calls[i].name << " gave other results than in a default host";
        }
    }
}

#endif

}  // namespace facetest
