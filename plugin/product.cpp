// The saved state's byte layout and the display text, shared by every format.
#include "plugin/product.h"

#include "dsp/output_stage.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace fernquill {

namespace {

// State floats are little-endian on every platform.
void storeLittleEndian(float value, unsigned char* out) noexcept
{
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<unsigned char>(bits >> (8 * i));
    }
}

float loadLittleEndian(const unsigned char* in) noexcept
{
    uint32_t bits = 0;
    for (int i = 0; i < 4; ++i) {
        bits |= static_cast<uint32_t>(in[i]) << (8 * i);
    }
    float value = 0.0f;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Copies src after the first `at` characters of text, keeping within the
// display width; answers the new length.
int32_t appendText(char (&text)[kDisplayTextLength + 1], int32_t at, const char* src) noexcept
{
    for (int32_t i = 0; at < kDisplayTextLength && src[i] != 0; ++i) {
        text[at++] = src[i];
    }
    text[at] = 0;
    return at;
}

}  // namespace

void displayText(float value, char (&text)[kDisplayTextLength + 1]) noexcept
{
    constexpr int32_t kWidth = kDisplayTextLength;
    constexpr double kTen = 10.0;
    for (char& c : text) {
        c = 0;
    }

    double v = static_cast<double>(value);
    // A host may store a NaN; it has no digits to show, and turning it into
    // digits would be undefined.
    if (std::isnan(v)) {
        appendText(text, 0, "NaN");
        return;
    }
    // An integer part that does not fit the 8 characters with its point (and
    // sign) reads as the overflow text rather than losing its leading digits.
    int32_t count = 0;
    bool negative = false;
    if (v < 0.0) {
        negative = true;
        v = -v;
        ++count;
        if (v >= 1000000.0) {
            appendText(text, 0, "Huge!");
            return;
        }
    } else if (v >= 10000000.0) {
        appendText(text, 0, "Huge!");
        return;
    }

    // Integer part, built backwards from the end of a scratch buffer.
    char scratch[32];
    char* s = scratch + sizeof scratch - 1;
    *s-- = 0;
    *s-- = '.';
    ++count;
    double integer = std::floor(v);
    *s-- = static_cast<char>('0' + static_cast<int>(std::fmod(integer, kTen)));
    integer /= kTen;
    ++count;
    while (integer >= 1.0 && count < kWidth) {
        *s-- = static_cast<char>('0' + static_cast<int>(std::fmod(integer, kTen)));
        integer /= kTen;
        ++count;
    }
    if (negative) {
        *s-- = '-';
    }
    const int32_t length = appendText(text, 0, s + 1);
    if (count >= kWidth) {
        return;
    }

    // Fraction digits fill the rest of the width, cut rather than rounded.
    s = scratch + sizeof scratch - 1;
    *s-- = 0;
    double fraction = std::fmod(v, 1.0) * std::pow(kTen, static_cast<double>(kWidth - count));
    while (count < kWidth) {
        if (fraction <= 0.0) {
            *s-- = '0';
        } else {
            *s-- = static_cast<char>('0' + static_cast<int>(std::fmod(fraction, kTen)));
            fraction /= kTen;
        }
        ++count;
    }
    appendText(text, length, s + 1);
}

bool parseDisplayText(const char* text, double& value) noexcept
{
    // Fifteen significant digits fit a double's integers exactly, and the
    // division by a power of ten below is then rounded once.
    constexpr int32_t kMaxDigits = 15;
    if (text == nullptr) {
        return false;
    }
    const char* c = text;
    while (*c == ' ') {
        ++c;
    }
    bool negative = false;
    if (*c == '-' || *c == '+') {
        negative = *c == '-';
        ++c;
    }
    double mantissa = 0.0;
    double scale = 1.0;
    int32_t digits = 0;
    bool point = false;
    for (;; ++c) {
        if (*c >= '0' && *c <= '9') {
            if (++digits > kMaxDigits) {
                return false;
            }
            mantissa = mantissa * 10.0 + static_cast<double>(*c - '0');
            if (point) {
                scale *= 10.0;
            }
        } else if (*c == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    while (*c == ' ') {
        ++c;
    }
    if (digits == 0 || *c != 0) {
        return false;
    }
    // The display cuts digits, so the float nearest the text may display one
    // digit lower; the smallest float at or beyond the text (in magnitude)
    // displays the text again. Parameters are stored as floats in every face.
    const double parsed = mantissa / scale;
    float magnitude = static_cast<float>(parsed);
    if (static_cast<double>(magnitude) < parsed) {
        magnitude = std::nextafter(magnitude, std::numeric_limits<float>::infinity());
    }
    // A negative value too small for the display's digits shows "-0.00000";
    // a negative zero would show "0.000000", so such a text reads as the
    // smallest negative value, which shows it again.
    if (negative && magnitude == 0.0f) {
        magnitude = std::numeric_limits<float>::denorm_min();
    }
    value = negative ? -static_cast<double>(magnitude) : static_cast<double>(magnitude);
    return true;
}

float narrowHostRate(double rate) noexcept
{
    return narrowToFloat(rate);
}

void encodeState(const float (&values)[kParamCount], unsigned char* out) noexcept
{
    for (int32_t i = 0; i < kParamCount; ++i) {
        storeLittleEndian(values[i], out + 4 * i);
    }
}

bool decodeState(const unsigned char* data, int64_t byteSize, float (&values)[kParamCount]) noexcept
{
    if (data == nullptr || byteSize < kStateSize) {
        return false;
    }
    for (int32_t i = 0; i < kParamCount; ++i) {
        float value = loadLittleEndian(data + 4 * i);
        if (std::isnan(value)) {
            continue;
        }
        if (value < 0.0f) {
            value = 0.0f;
        } else if (value > 1.0f) {
            value = 1.0f;
        }
        values[i] = value;
    }
    return true;
}

bool paramValueText(int32_t index, double value, char* buffer, std::size_t capacity) noexcept
{
    if (index < 0 || index >= kParamCount || buffer == nullptr) {
        return false;
    }
    char text[kDisplayTextLength + 1];
    displayText(narrowToFloat(value), text);
    const std::size_t length = std::strlen(text);
    if (length >= capacity) {
        return false;
    }
    std::memcpy(buffer, text, length + 1);
    return true;
}

bool paramTextValue(int32_t index, const char* text, double& value) noexcept
{
    return index >= 0 && index < kParamCount && parseDisplayText(text, value);
}

}  // namespace fernquill
