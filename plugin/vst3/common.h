// What the VST 3 face's files share: the checks and stores of one value,
// the state stream helpers, the text helpers and the reference count of
// one object. All of it stays in this header's anonymous namespace, so each
// file has its own copy and nothing here is seen outside the library; it
// holds no object of its own, allocates nothing and never throws.
#pragma once

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "dsp/output_stage.h"
#include "plugin/product.h"
#include "vst3/vst3.h"

namespace fernquill::vst3face {

namespace {

using namespace vst3;

inline bool validParam(ParamID id) noexcept
{
    return id < static_cast<ParamID>(kParamCount);
}

// One value from a host: rounded to the float every face stores (a double
// beyond the float range becomes an infinity), then taken or refused by the
// product's rule, exactly as the VST 2.4 plug-in's setParameter takes it
// (out-of-range finite values are stored as given). Answers whether it was
// taken. Called only within the callback's environment (plugin/product.h).
inline bool storeValue(std::atomic<float>& slot, double value) noexcept
{
    const float stored = narrowToFloat(value);
    if (!takesParameterValue(stored)) {
        return false;
    }
    slot.store(stored, std::memory_order_relaxed);
    return true;
}

// A stored value as the host reads it, within the callback's environment
// too: a host's denormals-are-zero would read a tiny float as zero.
inline ParamValue loadValue(const std::atomic<float>& slot) noexcept
{
    return static_cast<ParamValue>(slot.load(std::memory_order_relaxed));
}

// ---- State (main thread) -------------------------------------------------------------

// The product's 12 bytes, the VST 2.4 chunk and the CLAP state byte for
// byte. A stream may move fewer bytes per call than asked: both directions
// loop until all have moved, and stop at an error, at the end of the input
// or at an output that takes nothing. Only our own bytes are read, from
// where the host positioned the stream: it may hold more than our state.
// The stream is the host's code and runs in the host's environment; the
// values are read and written within the callback's (plugin/product.h).
inline bool writeState(IBStream* stream, const std::atomic<float> (&slots)[kParamCount]) noexcept
{
    if (stream == nullptr) {
        return false;
    }
    unsigned char bytes[kStateSize];
    inCallbackEnvironment([&] {
        float values[kParamCount];
        for (int32_t i = 0; i < kParamCount; ++i) {
            values[i] = slots[i].load(std::memory_order_relaxed);
        }
        encodeState(values, bytes);
    });
    for (int32 done = 0; done < kStateSize;) {
        int32 moved = 0;
        if (stream->write(bytes + done, kStateSize - done, &moved) != kResultOk || moved <= 0 ||
            moved > kStateSize - done) {
            return false;
        }
        done += moved;
    }
    return true;
}

// A state is taken only whole: a stream that ends or fails before its 12
// bytes have arrived is refused and changes nothing. As with a VST 2.4
// chunk, whatever follows is not read, and the product's rules decide each
// value (plugin/product.h).
inline bool readState(IBStream* stream, std::atomic<float> (&slots)[kParamCount]) noexcept
{
    if (stream == nullptr) {
        return false;
    }
    unsigned char bytes[kStateSize];
    for (int32 done = 0; done < kStateSize;) {
        int32 moved = 0;
        if (stream->read(bytes + done, kStateSize - done, &moved) != kResultOk || moved <= 0 ||
            moved > kStateSize - done) {
            return false;
        }
        done += moved;
    }
    // Decoding never yields a NaN, so a NaN left here marks a value the state
    // does not replace (a NaN in it): that parameter is not written at all,
    // as the VST 2.4 face's setChunk leaves it.
    return inCallbackEnvironment([&] {
        float values[kParamCount];
        for (float& v : values) {
            v = std::numeric_limits<float>::quiet_NaN();
        }
        if (!decodeState(bytes, kStateSize, values)) {
            return false;
        }
        for (int32_t i = 0; i < kParamCount; ++i) {
            if (!std::isnan(values[i])) {
                slots[i].store(values[i], std::memory_order_relaxed);
            }
        }
        return true;
    });
}

inline void setDefaults(std::atomic<float> (&slots)[kParamCount]) noexcept
{
    for (int32_t i = 0; i < kParamCount; ++i) {
        slots[i].store(kParams[i].defaultValue, std::memory_order_relaxed);
    }
}

static_assert(std::atomic<float>::is_always_lock_free, "parameters must be lock-free");

// ---- Texts -------------------------------------------------------------------------------

// UTF-8 into a host's String128, terminated. The product's texts are
// short; one that does not fit whole, or is not UTF-8, is refused.
inline bool toString128(const char* text, String128 out) noexcept
{
    int32 n = 0;
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    while (*s != 0) {
        uint32_t c = *s++;
        int more = 0;
        if (c >= 0xF0 && c < 0xF8) {
            c &= 0x07;
            more = 3;
        } else if (c >= 0xE0) {
            c &= 0x0F;
            more = 2;
        } else if (c >= 0xC0) {
            c &= 0x1F;
            more = 1;
        } else if (c >= 0x80) {
            return false;
        }
        for (; more > 0; --more) {
            if ((*s & 0xC0) != 0x80) {
                return false;
            }
            c = (c << 6) | (*s++ & 0x3F);
        }
        if (c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) {
            return false;
        }
        const int32 units = c >= 0x10000 ? 2 : 1;
        if (n + units >= kString128Length) {
            return false;
        }
        if (units == 2) {
            c -= 0x10000;
            out[n++] = static_cast<char16>(0xD800 + (c >> 10));
            out[n++] = static_cast<char16>(0xDC00 + (c & 0x3FF));
        } else {
            out[n++] = static_cast<char16>(c);
        }
    }
    out[n] = 0;
    return true;
}

// A host's UTF-16 text (at most a String128's length, terminated) as UTF-8.
constexpr std::size_t kUtf8Capacity = kString128Length * 3 + 1;

inline bool fromUtf16(const TChar* text, char (&out)[kUtf8Capacity]) noexcept
{
    std::size_t n = 0;
    for (int32 i = 0; i < kString128Length; ++i) {
        uint32_t c = text[i];
        if (c == 0) {
            out[n] = 0;
            return true;
        }
        if (c >= 0xD800 && c < 0xDC00) {
            const uint32_t low = i + 1 < kString128Length ? text[i + 1] : 0;
            if (low < 0xDC00 || low >= 0xE000) {
                return false;
            }
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            ++i;
        } else if (c >= 0xDC00 && c < 0xE000) {
            return false;
        }
        if (c < 0x80) {
            out[n++] = static_cast<char>(c);
        } else if (c < 0x800) {
            out[n++] = static_cast<char>(0xC0 | (c >> 6));
            out[n++] = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out[n++] = static_cast<char>(0xE0 | (c >> 12));
            out[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out[n++] = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out[n++] = static_cast<char>(0xF0 | (c >> 18));
            out[n++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out[n++] = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return false;  // no terminator where a host's text must end
}

// The product's value text, which the CLAP face shows too. Both directions
// run within the callback's environment: the text rule rounds the host's
// double.
inline bool valueText(ParamID id, ParamValue value, String128 out) noexcept
{
    char text[kString128Length];
    return paramValueText(static_cast<int32_t>(id), value, text, sizeof text) && toString128(text, out);
}

inline bool textValue(ParamID id, const TChar* string, ParamValue& value) noexcept
{
    char text[kUtf8Capacity];
    return fromUtf16(string, text) && paramTextValue(static_cast<int32_t>(id), text, value);
}

inline void copyText(char* out, std::size_t capacity, const char* text) noexcept
{
    std::memset(out, 0, capacity);
    std::strncpy(out, text, capacity - 1);
}

inline void copyText16(char16* out, std::size_t units, const char* text) noexcept
{
    std::memset(out, 0, units * sizeof(char16));
    for (std::size_t i = 0; i + 1 < units && text[i] != 0; ++i) {
        out[i] = static_cast<char16>(static_cast<unsigned char>(text[i]));
    }
}

// ---- Reference counting -------------------------------------------------------------------

// The count of one object, as hosts and the face share it; the object goes
// at zero.
class RefCount {
public:
    uint32 add() noexcept { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }
    uint32 drop() noexcept { return count_.fetch_sub(1, std::memory_order_acq_rel) - 1; }

private:
    std::atomic<uint32> count_{1};
};

template <class Interface>
tresult hand(Interface* self, void** obj, RefCount& refs) noexcept
{
    *obj = self;
    refs.add();
    return kResultOk;
}

}  // namespace

}  // namespace fernquill::vst3face
