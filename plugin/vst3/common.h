// What the VST 3 face's files share: the checks and stores of one value,
// the state stream helpers, the text helpers and the reference count of
// one object. They are defined once, in common.cpp, and the library exports
// none of them (its module hides all but its entry points); only what must
// be seen whole where it is used (a template, a constant, the count) stays
// here. Nothing here holds an object of its own, allocates or throws.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "plugin/product.h"
#include "vst3/vst3.h"

namespace fernquill::vst3face {

inline bool validParam(vst3::ParamID id) noexcept
{
    return id < static_cast<vst3::ParamID>(kParamCount);
}

// One value from a host: rounded to the float every face stores (a double
// beyond the float range becomes an infinity), then taken or refused by the
// product's rule, exactly as the VST 2.4 plug-in's setParameter takes it
// (out-of-range finite values are stored as given). Answers whether it was
// taken. Called only within the callback's environment (plugin/product.h).
bool storeValue(std::atomic<float>& slot, double value) noexcept;

// A stored value as the host reads it, within the callback's environment
// too: a host's denormals-are-zero would read a tiny float as zero.
vst3::ParamValue loadValue(const std::atomic<float>& slot) noexcept;

// ---- State (main thread) -------------------------------------------------------------

// The product's 12 bytes, the VST 2.4 chunk and the CLAP state byte for
// byte. A stream may move fewer bytes per call than asked: both directions
// loop until all have moved, and stop at an error, at the end of the input
// or at an output that takes nothing. Only our own bytes are read, from
// where the host positioned the stream: it may hold more than our state.
// The stream is the host's code and runs in the host's environment; the
// values are read and written within the callback's (plugin/product.h).
bool writeState(vst3::IBStream* stream, const std::atomic<float> (&slots)[kParamCount]) noexcept;

// A state is taken only whole: a stream that ends or fails before its 12
// bytes have arrived is refused and changes nothing. As with a VST 2.4
// chunk, whatever follows is not read, and the product's rules decide each
// value (plugin/product.h).
bool readState(vst3::IBStream* stream, std::atomic<float> (&slots)[kParamCount]) noexcept;

void setDefaults(std::atomic<float> (&slots)[kParamCount]) noexcept;

static_assert(std::atomic<float>::is_always_lock_free, "parameters must be lock-free");

// ---- Texts -------------------------------------------------------------------------------

// UTF-8 into a host's String128, terminated. The product's texts are
// short; one that does not fit whole, or is not UTF-8, is refused.
bool toString128(const char* text, vst3::String128 out) noexcept;

// A host's UTF-16 text (at most a String128's length, terminated) as UTF-8.
constexpr std::size_t kUtf8Capacity = vst3::kString128Length * 3 + 1;

bool fromUtf16(const vst3::TChar* text, char (&out)[kUtf8Capacity]) noexcept;

// The product's value text, which the CLAP face shows too. Both directions
// run within the callback's environment: the text rule rounds the host's
// double.
bool valueText(vst3::ParamID id, vst3::ParamValue value, vst3::String128 out) noexcept;
bool textValue(vst3::ParamID id, const vst3::TChar* string, vst3::ParamValue& value) noexcept;

// A fixed field of a host's record, filled with a terminated text and
// cleared beyond it; the 16-bit form widens each byte of an ASCII text.
void copyText(char* out, std::size_t capacity, const char* text) noexcept;
void copyText16(vst3::char16* out, std::size_t units, const char* text) noexcept;

// ---- Reference counting -------------------------------------------------------------------

// The count of one object, as hosts and the face share it; the object goes
// at zero.
class RefCount {
public:
    vst3::uint32 add() noexcept { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }
    vst3::uint32 drop() noexcept { return count_.fetch_sub(1, std::memory_order_acq_rel) - 1; }

private:
    std::atomic<vst3::uint32> count_{1};
};

template <class Interface>
vst3::tresult hand(Interface* self, void** obj, RefCount& refs) noexcept
{
    *obj = self;
    refs.add();
    return vst3::kResultOk;
}

}  // namespace fernquill::vst3face
