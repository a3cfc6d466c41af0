// The saved state's byte layout and the value texts, shared by every format.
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

// The digits of a decimal at c, with at most one point, as a whole mantissa
// and the power of ten that divides it; c moves past them. Refuses a text
// without digits or with more than fifteen: integers of fifteen digits are
// exact doubles, so the one division the caller makes rounds once.
bool readDecimal(const char*& c, double& mantissa, double& scale) noexcept
{
    constexpr int32_t kMaxDigits = 15;
    mantissa = 0.0;
    scale = 1.0;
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
    return digits > 0;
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
    if (!readDecimal(c, mantissa, scale)) {
        return false;
    }
    while (*c == ' ') {
        ++c;
    }
    if (*c != 0) {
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

namespace {

// ---- The musical texts of the faces that write their own display ----------
//
// Input and Output read as the gain the signal path applies, in dB; Dry/Wet
// as the wet share in percent. Each text has a fixed number of decimals, and
// the key of a value is its figure counted in those decimals' steps, so two
// values show the same text exactly when their keys agree.

enum class Unit { kDecibel, kPercent };

struct MusicalRule {
    Unit unit;
    double gainRange;  // the gain at the normalized value 1.0 (decibel rules)
    int32_t decimals;
};

// Input 0.1 is unity gain, so its tenths of a dB read 0.0 there; Output's
// ceiling, -0.69 dB, needs hundredths to be told apart from -0.7.
constexpr MusicalRule kRules[kParamCount] = {
    {Unit::kDecibel, kInputGainRange, 1},
    {Unit::kDecibel, kOutputGainRange, 2},
    {Unit::kPercent, 100.0, 1},
};

// A key for a silent gain (-inf dB), below any finite one.
constexpr int64_t kSilentKey = std::numeric_limits<int64_t>::min();
// Figures beyond this many steps are not shown in the unit (the plain text
// is): they lie far outside the controls' range anyway.
constexpr double kMaxSteps = 1.0e9;

double stepsPerUnit(const MusicalRule& rule) noexcept
{
    return rule.decimals == 1 ? 10.0 : 100.0;
}

// The figure a stored value shows: dB of the gain as the block settings
// derive it (the float widened, times the range), or the percentage.
double figure(const MusicalRule& rule, float stored) noexcept
{
    const double scaled = static_cast<double>(stored) * rule.gainRange;
    return rule.unit == Unit::kDecibel ? 20.0 * std::log10(scaled) : scaled;
}

// Rounded half away from zero, in steps of the rule's last decimal.
int64_t keyOf(const MusicalRule& rule, double value) noexcept
{
    if (rule.unit == Unit::kDecibel && value == -std::numeric_limits<double>::infinity()) {
        return kSilentKey;
    }
    const double steps = value * stepsPerUnit(rule);
    const double rounded = steps < 0.0 ? -std::floor(-steps + 0.5) : std::floor(steps + 0.5);
    return static_cast<int64_t>(rounded);
}

// A stored value is shown in the unit while it lies in the controls' range
// and its figure fits; anything else (a host may name any double) shows the
// plain normalized text.
bool showsInUnit(const MusicalRule& rule, float stored) noexcept
{
    if (!(stored >= 0.0f && stored <= 1.0f)) {
        return false;
    }
    const double f = figure(rule, stored);
    return f == -std::numeric_limits<double>::infinity() || std::fabs(f) * stepsPerUnit(rule) < kMaxSteps;
}

// Writes the key as a fixed-point figure, with a '+' on positive gains (a
// boost reads as one at a glance) and no sign on a figure that rounds to 0.
int32_t writeFigure(const MusicalRule& rule, int64_t key, char* out) noexcept
{
    int32_t n = 0;
    if (key == kSilentKey) {
        for (const char* c = "-inf"; *c != 0; ++c) {
            out[n++] = *c;
        }
        return n;
    }
    if (key < 0) {
        out[n++] = '-';
    } else if (key > 0 && rule.unit == Unit::kDecibel) {
        out[n++] = '+';
    }
    uint64_t magnitude = key < 0 ? static_cast<uint64_t>(-key) : static_cast<uint64_t>(key);
    char digits[24];
    int32_t count = 0;
    for (int32_t i = 0; i <= rule.decimals || magnitude != 0; ++i) {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    }
    while (count > 0) {
        out[n++] = digits[--count];
        if (count == rule.decimals) {
            out[n++] = '.';
        }
    }
    return n;
}

bool isSpace(char c) noexcept
{
    return c == ' ' || c == '\t';
}

char lower(char c) noexcept
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether text at c starts with word, letters compared without case.
bool startsWith(const char* c, const char* word) noexcept
{
    for (; *word != 0; ++c, ++word) {
        if (lower(*c) != *word) {
            return false;
        }
    }
    return true;
}

// The figure of a typed text: "-inf" (decibel rules) or a decimal with an
// optional sign and point, then optionally the unit, spaces allowed around
// each part. Answers false for anything else. Independent of the C locale.
bool readFigure(const MusicalRule& rule, const char* text, double& out) noexcept
{
    const char* c = text;
    while (isSpace(*c)) {
        ++c;
    }
    bool negative = false;
    if (*c == '-' || *c == '+') {
        negative = *c == '-';
        ++c;
    }
    if (rule.unit == Unit::kDecibel && startsWith(c, "inf")) {
        if (!negative) {
            return false;  // no gain is infinite
        }
        out = -std::numeric_limits<double>::infinity();
        c += 3;
    } else {
        double mantissa = 0.0;
        double scale = 1.0;
        if (!readDecimal(c, mantissa, scale)) {
            return false;
        }
        out = negative ? -(mantissa / scale) : mantissa / scale;
    }
    while (isSpace(*c)) {
        ++c;
    }
    const char* unit = rule.unit == Unit::kDecibel ? "db" : "%";
    if (startsWith(c, unit)) {
        c += std::strlen(unit);
    }
    while (isSpace(*c)) {
        ++c;
    }
    return *c == 0;
}

// The stored value nearest a figure, within the controls' range.
float valueOfFigure(const MusicalRule& rule, double f) noexcept
{
    const double scaled = rule.unit == Unit::kDecibel ? std::pow(10.0, f / 20.0) : f;
    const double value = scaled / rule.gainRange;
    if (!(value > 0.0)) {
        return 0.0f;
    }
    if (value >= 1.0) {
        return 1.0f;
    }
    return static_cast<float>(value);
}

// Among the floats next to `near`, one whose text has this key: the nearest
// float to a figure's centre can fall just outside its step where floats are
// sparse (near zero), and a shown text must read back to itself.
float valueWithKey(const MusicalRule& rule, float near, int64_t key) noexcept
{
    constexpr int32_t kReach = 8;
    float up = near;
    float down = near;
    for (int32_t i = 0; i <= kReach; ++i) {
        if (up <= 1.0f && keyOf(rule, figure(rule, up)) == key) {
            return up;
        }
        if (down >= 0.0f && keyOf(rule, figure(rule, down)) == key) {
            return down;
        }
        up = std::nextafter(up, 2.0f);
        down = std::nextafter(down, -1.0f);
    }
    return near;
}

}  // namespace

bool paramValueText(int32_t index, double value, char* buffer, std::size_t capacity) noexcept
{
    if (index < 0 || index >= kParamCount || buffer == nullptr) {
        return false;
    }
    const MusicalRule& rule = kRules[index];
    const float stored = narrowToFloat(value);
    char text[48];
    if (showsInUnit(rule, stored)) {
        int32_t n = writeFigure(rule, keyOf(rule, figure(rule, stored)), text);
        const char* unit = rule.unit == Unit::kDecibel ? " dB" : " %";
        for (const char* c = unit; *c != 0; ++c) {
            text[n++] = *c;
        }
        text[n] = 0;
    } else {
        char plain[kDisplayTextLength + 1];
        displayText(stored, plain);
        std::memcpy(text, plain, sizeof plain);
    }
    const std::size_t length = std::strlen(text);
    if (length >= capacity) {
        return false;
    }
    std::memcpy(buffer, text, length + 1);
    return true;
}

bool paramTextValue(int32_t index, const char* text, double& value) noexcept
{
    if (index < 0 || index >= kParamCount || text == nullptr) {
        return false;
    }
    // A bare number exactly as the other faces display it ("0.100000") is
    // the normalized value they show; a host or a user may paste one across.
    double plain = 0.0;
    if (parseDisplayText(text, plain)) {
        char shown[kDisplayTextLength + 1];
        displayText(static_cast<float>(plain), shown);
        const char* t = text;
        while (isSpace(*t)) {
            ++t;
        }
        const std::size_t length = std::strlen(shown);
        bool same = std::strncmp(t, shown, length) == 0;
        for (t += same ? length : 0; same && *t != 0; ++t) {
            same = isSpace(*t);
        }
        if (same) {
            value = plain;
            return true;
        }
    }
    const MusicalRule& rule = kRules[index];
    double f = 0.0;
    if (!readFigure(rule, text, f)) {
        return false;
    }
    const float near = valueOfFigure(rule, f);
    value = static_cast<double>(valueWithKey(rule, near, keyOf(rule, f)));
    return true;
}

void encodeState(const std::atomic<float> (&slots)[kParamCount], unsigned char* out) noexcept
{
    float values[kParamCount];
    for (int32_t i = 0; i < kParamCount; ++i) {
        values[i] = slots[i].load(std::memory_order_relaxed);
    }
    encodeState(values, out);
}

bool decodeState(const unsigned char* data, int64_t byteSize, std::atomic<float> (&slots)[kParamCount]) noexcept
{
    // Decoding never yields a NaN, so a NaN left here marks a value the state
    // does not replace: that parameter is not written at all, as the VST 2.4
    // face's setChunk leaves it.
    float values[kParamCount];
    for (float& v : values) {
        v = std::numeric_limits<float>::quiet_NaN();
    }
    if (!decodeState(data, byteSize, values)) {
        return false;
    }
    for (int32_t i = 0; i < kParamCount; ++i) {
        if (!std::isnan(values[i])) {
            slots[i].store(values[i], std::memory_order_relaxed);
        }
    }
    return true;
}

}  // namespace fernquill
