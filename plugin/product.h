// Fernquill as a product, free of any plug-in format: the parameter table,
// the identity every host shows, the saved-state layout and the settings a
// block derives from the parameters. Each format's face (plugin/vst2/,
// plugin/lv2/, plugin/clap/) translates its host's calls into these and adds
// no behaviour of its own, so a fix here reaches every format at once.
//
// Nothing here allocates, locks or knows a host type. What computes here
// expects to run within a face's CallbackEnvironment (below), which keeps
// its bits the same in every host.
#pragma once

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "dsp/block_processors.h"
#include "dsp/fp_environment.h"

namespace fernquill {

enum ParamIndex : int32_t { kInput, kOutput, kDryWet, kParamCount };

struct ParamInfo {
    const char* name;    // what the host shows, at most 8 characters
    const char* symbol;  // a C identifier, stable forever: saved sessions name the control by it
    float defaultValue;  // normalized
    float minimum;       // the range a host offers; values outside it are processed as given
    float maximum;
};

// Host order, which is also the saved state's order.
inline constexpr ParamInfo kParams[kParamCount] = {
    {"Input", "input", 0.1f, 0.0f, 1.0f},
    {"Output", "output", 1.0f, 0.0f, 1.0f},
    {"Dry/Wet", "dry_wet", 1.0f, 0.0f, 1.0f},
};

// Whether a value a host sets for a parameter is taken. A NaN or an infinity
// is not: stored, it would make every following output sample non-finite
// (the output gain and the blend multiply it in), so the current value
// stays, as a saved state's NaN keeps the value it would replace. Every
// finite value is taken as given, even outside 0..1.
inline bool takesParameterValue(float value) noexcept
{
    return std::isfinite(value);
}

// The longest parameter name any face may show (the VST 2.4 limit, the
// tightest of the formats).
inline constexpr int32_t kMaxParamNameLength = 8;

constexpr int32_t textLength(const char* s)
{
    int32_t n = 0;
    while (s[n] != 0) {
        ++n;
    }
    return n;
}

constexpr bool paramTableFits()
{
    for (const ParamInfo& p : kParams) {
        if (textLength(p.name) > kMaxParamNameLength || textLength(p.symbol) == 0) {
            return false;
        }
    }
    return true;
}
static_assert(paramTableFits(), "parameter names must fit the host's buffer and every symbol must be set");

// The text every host shows for a parameter value: decimal, no exponent, cut
// (not rounded) and filled out to kDisplayTextLength characters; "Huge!" when
// the integer part cannot fit, "NaN" for a NaN. The VST 2.4 plug-in has
// always shown this; every face shows the same.
inline constexpr int32_t kDisplayTextLength = 8;
void displayText(float value, char (&text)[kDisplayTextLength + 1]) noexcept;

// Reads a typed or displayed value back: optional sign, digits, an optional
// point and more digits (at least one digit in all), spaces around it
// allowed, nothing else. The answer is the smallest float at or beyond the
// text in magnitude, so a displayed text reads back to a value that displays
// the same. Independent of the C locale, since hosts run under the user's.
// "Huge!", "NaN", exponents and anything else answer false and leave value
// alone. A negative text whose digits are all zero ("-0.00000", which every
// value between -0.00001 and 0 shows) reads as the smallest negative float,
// -1.4e-45, which shows that text again; a negative zero would show
// "0.000000".
bool parseDisplayText(const char* text, double& value) noexcept;

// The text a face that writes its own value display shows (CLAP, VST 3),
// and its reading back: one rule for those faces, so they always agree.
// Input and Output show the gain they apply in dB ("0.0 dB" at Input 0.1,
// "+20.0 dB" at 1.0, "-inf dB" at 0; "-0.69 dB" at Output 1.0), Dry/Wet the
// wet share ("100.0 %"). A value outside 0..1 (or non-finite) shows the
// VST 2.4 display instead. The parse takes these texts with or without the
// unit, "-inf", and a bare number written as the VST 2.4 display writes it
// ("0.100000"), which is the normalized value; a figure in the unit is
// limited to the controls' range. A shown text reads back to a value that
// shows it again. Both are independent of the C locale and allocate nothing.
// The text is refused (false) when it does not fit `capacity` bytes whole, the
// index is no parameter or the buffer is missing; the parse refuses what the
// rule does not read and leaves value alone.
bool paramValueText(int32_t index, double value, char* buffer, std::size_t capacity) noexcept;
bool paramTextValue(int32_t index, const char* text, double& value) noexcept;

inline constexpr char kEffectName[] = "Fernquill";
inline constexpr char kVendor[] = "tallowmere";
inline constexpr char kProduct[] = "tallowmere Fernquill";
inline constexpr char kDefaultProgramName[] = "Default";
// The project's one version (the build's), as text and as the VST 2.4
// vendor number: major * 1000 + minor * 100 + patch, 1000 for 1.0.0.
#if !defined(FERNQUILL_VERSION) || !defined(FERNQUILL_VERSION_MAJOR)
#error "link fernquill_product: it defines the project's version"
#endif
inline constexpr char kVersion[] = FERNQUILL_VERSION;
inline constexpr int32_t kVendorVersion =
    FERNQUILL_VERSION_MAJOR * 1000 + FERNQUILL_VERSION_MINOR * 100 + FERNQUILL_VERSION_PATCH;

// The saved state: the three values as little-endian floats in parameter
// order, nothing else, for bank and program saves alike.
inline constexpr int32_t kStateSize = kParamCount * 4;

void encodeState(const float (&values)[kParamCount], unsigned char* out) noexcept;

// Reads a saved state into values. Each value is limited to 0..1; a NaN keeps
// the value it would replace, since a stored NaN would silence the host's mix.
// A state shorter than kStateSize, or none, changes nothing and answers false.
bool decodeState(const unsigned char* data, int64_t byteSize, float (&values)[kParamCount]) noexcept;

// The same for the faces that keep their values in atomics the audio thread
// reads: the state of the values as they are now, and a state read into
// them, each value its state keeps as it was (a NaN in it) left unwritten.
// Callers run them under their callback's floating-point guard.
void encodeState(const std::atomic<float> (&slots)[kParamCount], unsigned char* out) noexcept;
bool decodeState(const unsigned char* data, int64_t byteSize, std::atomic<float> (&slots)[kParamCount]) noexcept;

// The settings of one block, from the sample rate as the host set it and the
// three values read once at the block's start. The values go in as stored,
// unlimited: out-of-range values, NaN and infinities meet the same arithmetic
// in every format.
inline BlockSettings settingsForBlock(float sampleRate, const float (&values)[kParamCount]) noexcept
{
    return deriveBlockSettings(sampleRate, values[kInput], values[kOutput], values[kDryWet]);
}

// The one guard of every face's entry points: held for the whole of each
// call from a host that touches a floating-point value (audio blocks, rates,
// parameter values, texts, states), it gives that call the environment the
// processors are verified in (round to nearest, no flush-to-zero, no
// denormals-are-zero, every exception masked) whatever the host set, so
// every face gives a default host's bits, values and texts in every host and
// never traps; on the way out the host gets its own control and status word
// back.
//
// How a face uses it, at each entry point:
// - an audio callback: `const CallbackEnvironment environment(kAudioCallback);`
//   for the whole callback, its work called out of line (the signal core, or
//   a FERNQUILL_OUT_OF_LINE function of the face). The status flags its
//   blocks raise stay raised in a host that keeps the default, which saves a
//   register write per block; in any other host its word comes back exactly.
// - every other call: `return inCallbackEnvironment([&] { ... });` around
//   the call's whole body; the host's word comes back bit for bit.
// The signal core guards its own entry points too; inside a face's scope
// those guards find the environment already set and write nothing. Calls
// back into the host (streams, rescans) belong outside the scope where the
// format allows, so that the host's code runs in the host's environment.
using CallbackEnvironment = detail::VerifiedEnvironment;
inline constexpr detail::HostFlags kAudioCallback = detail::HostFlags::kRaisedStayInDefaultHost;

namespace detail {
// The empty statement with a memory clobber keeps any compiler from taking
// the call for one without effects, which it could move across the guard's
// register writes.
template <class Work>
FERNQUILL_OUT_OF_LINE auto runOutOfLine(Work& work) noexcept
{
#if defined(__GNUC__)
    __asm__ volatile("" ::: "memory");
#endif
    return work();
}
}  // namespace detail

// Runs work() in a CallbackEnvironment, out of line from the guard, and
// answers what it answers.
template <class Work>
auto inCallbackEnvironment(Work&& work) noexcept
{
    const CallbackEnvironment environment;
    return detail::runOutOfLine(work);
}

// A sample rate as a host gives it, narrowed to the float every face stores
// (as the VST 2.4 kit stores a host's rate): the signal core's narrowing
// rule, so a rate beyond the float range becomes an infinity of its sign.
// Call it within a CallbackEnvironment.
float narrowHostRate(double rate) noexcept;

}  // namespace fernquill
