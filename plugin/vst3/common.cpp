// The VST 3 face's shared helpers, defined once for processor.cpp,
// controller.cpp and factory.cpp (what each does is said in common.h). They
// run on whichever thread calls them, allocate nothing and never throw.
#include "plugin/vst3/common.h"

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

using namespace vst3;

bool storeValue(std::atomic<float>& slot, double value) noexcept
{
    // The test runs on the narrowed value: 1e300 is finite as a double but becomes an infinity as
    // a float, and would slip past a check made before the conversion.
    const float stored = narrowToFloat(value);
    if (!takesParameterValue(stored)) {
        return false;
    }
    slot.store(stored, std::memory_order_relaxed);
    return true;
}

ParamValue loadValue(const std::atomic<float>& slot) noexcept
{
    return static_cast<ParamValue>(slot.load(std::memory_order_relaxed));
}

bool writeState(IBStream* stream, const std::atomic<float> (&slots)[kParamCount]) noexcept
{
    if (stream == nullptr) {
        return false;
    }
    unsigned char bytes[kStateSize];
    // Encoded once before the loop, so a stream that takes the state in pieces gets parts of one
    // snapshot even if a parameter changes meanwhile.
    inCallbackEnvironment([&] { encodeState(slots, bytes); });
    for (int32 done = 0; done < kStateSize;) {
        int32 moved = 0;
        // A stream that takes 5 bytes and then 7 completes the 12. A count of zero would loop
        // forever, and one beyond the remainder would push the offset past the array.
        if (stream->write(bytes + done, kStateSize - done, &moved) != kResultOk || moved <= 0 ||
            moved > kStateSize - done) {
            return false;
        }
        done += moved;
    }
    return true;
}

bool readState(IBStream* stream, std::atomic<float> (&slots)[kParamCount]) noexcept
{
    if (stream == nullptr) {
        return false;
    }
    // Bytes gather here first, so the slots stay untouched until the whole state has arrived.
    unsigned char bytes[kStateSize];
    for (int32 done = 0; done < kStateSize;) {
        int32 moved = 0;
        if (stream->read(bytes + done, kStateSize - done, &moved) != kResultOk || moved <= 0 ||
            moved > kStateSize - done) {
            return false;
        }
        done += moved;
    }
    return inCallbackEnvironment([&] { return decodeState(bytes, kStateSize, slots); });
}

void setDefaults(std::atomic<float> (&slots)[kParamCount]) noexcept
{
    for (int32_t i = 0; i < kParamCount; ++i) {
        slots[i].store(kParams[i].defaultValue, std::memory_order_relaxed);
    }
}

// Decodes one code point at a time and writes it as one or two UTF-16 units. On false, out may
// hold an unterminated beginning, so callers must not use it.
bool toString128(const char* text, String128 out) noexcept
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
            // The text's terminating zero fails this test too, so a sequence cut short never reads
            // past the end.
            if ((*s & 0xC0) != 0x80) {
                return false;
            }
            c = (c << 6) | (*s++ & 0x3F);
        }
        if (c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) {
            return false;
        }
        const int32 units = c >= 0x10000 ? 2 : 1;
        // The comparison keeps one unit free for the terminator: of 128 units, text may fill 127.
        if (n + units >= kString128Length) {
            return false;
        }
        if (units == 2) {
            // U+1F600 leaves 0xF600, whose upper bits give 0xD83D and lower ten bits 0xDE00.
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

bool fromUtf16(const TChar* text, char (&out)[kUtf8Capacity]) noexcept
{
    std::size_t n = 0;
    for (int32 i = 0; i < kString128Length; ++i) {
        uint32_t c = text[i];
        if (c == 0) {
            out[n] = 0;
            return true;
        }
        if (c >= 0xD800 && c < 0xDC00) {
            // A high surrogate in the last unit gets 0 as its partner, which the range test
            // refuses without reading beyond the text.
            const uint32_t low = i + 1 < kString128Length ? text[i + 1] : 0;
            if (low < 0xDC00 || low >= 0xE000) {
                return false;
            }
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            ++i;
        } else if (c >= 0xDC00 && c < 0xE000) {
            return false;
        }
        // No bounds check is needed on n: a single unit yields at most three bytes and a surrogate
        // pair four, within the three per unit that kUtf8Capacity reserves.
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

bool valueText(ParamID id, ParamValue value, String128 out) noexcept
{
    char text[kString128Length];
    // An id too large for int32_t turns negative in the cast and is refused as no parameter.
    return paramValueText(static_cast<int32_t>(id), value, text, sizeof text) && toString128(text, out);
}

bool textValue(ParamID id, const TChar* string, ParamValue& value) noexcept
{
    char text[kUtf8Capacity];
    return fromUtf16(string, text) && paramTextValue(static_cast<int32_t>(id), text, value);
}

void copyText(char* out, std::size_t capacity, const char* text) noexcept
{
    std::memset(out, 0, capacity);
    // The last byte stays zero from the clearing, so a longer text is cut but still terminated.
    // The capacity must be at least 1.
    std::strncpy(out, text, capacity - 1);
}

void copyText16(char16* out, std::size_t units, const char* text) noexcept
{
    std::memset(out, 0, units * sizeof(char16));
    for (std::size_t i = 0; i + 1 < units && text[i] != 0; ++i) {
        // Going through unsigned char prevents sign extension: byte 0xE9 becomes 0x00E9, not
        // 0xFFE9.
        out[i] = static_cast<char16>(static_cast<unsigned char>(text[i]));
    }
}

}  // namespace fernquill::vst3face
