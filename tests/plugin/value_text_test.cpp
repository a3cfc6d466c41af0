// The value texts of the faces that write their own display (CLAP, VST 3):
// gains in dB, the wet share in percent, and the reading back of those texts,
// of bare figures and of the normalized numbers the VST 2.4 face shows.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "plugin/product.h"

// The replacement operator new below allocates with malloc, so free is its match.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

// Counts operator new while a test asks for texts: the faces call the rule
// on hosts' threads, some of them real-time.
namespace {
std::atomic<long> gAllocations{0};
}  // namespace

void* operator new(std::size_t size)
{
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace {

using namespace fernquill;

std::string textOf(int32_t index, double value)
{
    char text[64];
    if (!paramValueText(index, value, text, sizeof text)) {
        return "<refused>";
    }
    return text;
}

TEST(ValueText, ShowsGainsAndWetShare)
{
    const double kNaN = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        int32_t index;
        double value;
        const char* text;
    };
    const Case cases[] = {
        {kInput, 0.1f, "0.0 dB"},  // unity gain at the default
        {kInput, 1.0, "+20.0 dB"},
        {kInput, 0.0, "-inf dB"},
        {kInput, -0.0, "-inf dB"},
        {kInput, 0.5, "+14.0 dB"},
        {kInput, 0.05, "-6.0 dB"},
        {kInput, 0.0999, "0.0 dB"},  // -0.009 dB rounds to no sign
        {kOutput, 1.0, "-0.69 dB"},  // the ceiling: Output never reaches unity
        {kOutput, 0.5, "-6.71 dB"},
        {kOutput, 0.0, "-inf dB"},
        {kDryWet, 1.0, "100.0 %"},
        {kDryWet, 0.5, "50.0 %"},
        {kDryWet, 0.0, "0.0 %"},
        {kDryWet, 0.0004, "0.0 %"},
        {kDryWet, 0.0005, "0.1 %"},
        // Outside the controls' range a value shows as the VST 2.4 face shows it.
        {kInput, 1.5, "1.500000"},
        {kOutput, -0.25, "-0.25000"},
        {kDryWet, kNaN, "NaN"},
        {kInput, std::numeric_limits<double>::infinity(), "Huge!"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(textOf(c.index, c.value), c.text) << c.index << " " << c.value;
    }
}

// Every text shown for a stored value reads back to a value showing the same
// text, over the whole range, the floats near zero included.
TEST(ValueText, ShownTextsReadBack)
{
    const float kSmallest = std::numeric_limits<float>::denorm_min();
    for (int32_t index = 0; index < kParamCount; ++index) {
        int checked = 0;
        auto check = [&](float v) {
            const std::string text = textOf(index, v);
            double back = -7.0;
            ASSERT_TRUE(paramTextValue(index, text.c_str(), back)) << text;
            EXPECT_EQ(static_cast<double>(static_cast<float>(back)), back) << "a stored float";
            EXPECT_EQ(textOf(index, back), text) << index << " " << v;
            ++checked;
        };
        for (int i = 0; i <= 200000; ++i) {
            check(static_cast<float>(i) / 200000.0f);
        }
        // Logarithmic from the smallest float up, where dB steps are coarse.
        for (float v = kSmallest; v < 1.0f; v = v * 1.0137f > v ? v * 1.0137f : std::nextafter(v, 1.0f)) {
            check(v);
        }
        for (float v : {kSmallest, 2 * kSmallest, 3 * kSmallest, std::numeric_limits<float>::min(), 0.1f, 1.0f,
                        std::nextafter(1.0f, 0.0f)}) {
            check(v);
        }
        EXPECT_GT(checked, 200000);
    }
}

TEST(ValueText, ReadsTypedTexts)
{
    struct Case {
        int32_t index;
        const char* text;
        bool taken;
        double value;  // the float read, or kAny where only the text it shows matters
        const char* shows;
    };
    const double kAny = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {kInput, "0", true, 0.1f, "0.0 dB"},
        {kInput, "0 dB", true, 0.1f, "0.0 dB"},
        {kInput, " +20db ", true, 1.0, "+20.0 dB"},
        {kInput, "-6", true, kAny, "-6.0 dB"},
        {kInput, "-inf", true, 0.0, "-inf dB"},
        {kInput, "-INF dB", true, 0.0, "-inf dB"},
        {kInput, "+30 dB", true, 1.0, "+20.0 dB"},  // a figure beyond the range is limited to it
        {kOutput, "-0.69", true, kAny, "-0.69 dB"},
        {kOutput, "0 dB", true, 1.0, "-0.69 dB"},  // unity lies beyond Output's ceiling
        {kDryWet, "50", true, 0.5, "50.0 %"},
        {kDryWet, "25.5 %", true, 0.255f, "25.5 %"},
        {kDryWet, "-3%", true, 0.0, "0.0 %"},
        // The numbers the VST 2.4 face shows are normalized values.
        {kInput, "0.100000", true, static_cast<double>(0.1f), "0.0 dB"},
        {kDryWet, "1.000000", true, 1.0, "100.0 %"},
        {kOutput, " 0.500000 ", true, 0.5, "-6.71 dB"},
        {kInput, "1.500000", true, 1.5, "1.500000"},
        // Refused: no figure, a foreign unit, trailing words, exponents.
        {kInput, "loud", false, 0.0, ""},
        {kInput, "", false, 0.0, ""},
        {kInput, "dB", false, 0.0, ""},
        {kInput, "3 %", false, 0.0, ""},
        {kDryWet, "3 dB", false, 0.0, ""},
        {kDryWet, "-inf", false, 0.0, ""},
        {kInput, "+inf dB", false, 0.0, ""},
        {kInput, "20 dB dB", false, 0.0, ""},
        {kInput, "1e3", false, 0.0, ""},
        {kInput, "--1", false, 0.0, ""},
        {kInput, "Huge!", false, 0.0, ""},
        {kInput, "NaN", false, 0.0, ""},
    };
    for (const Case& c : cases) {
        double v = -7.0;
        EXPECT_EQ(paramTextValue(c.index, c.text, v), c.taken) << c.text;
        if (!c.taken) {
            EXPECT_EQ(v, -7.0) << c.text;
            continue;
        }
        EXPECT_EQ(textOf(c.index, v), c.shows) << c.text;
        if (!std::isnan(c.value)) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
    double v = 3.0;
    EXPECT_FALSE(paramTextValue(kParamCount, "0.5", v));
    EXPECT_FALSE(paramTextValue(-1, "0.5", v));
    EXPECT_FALSE(paramTextValue(kInput, nullptr, v));
    EXPECT_EQ(v, 3.0);
    char small[6];
    EXPECT_FALSE(paramValueText(kInput, 1.0, small, sizeof small)) << "\"+20.0 dB\" does not fit whole";
    EXPECT_FALSE(paramValueText(kInput, 1.0, nullptr, 64));
    EXPECT_FALSE(paramValueText(kParamCount, 1.0, small, sizeof small));
}

TEST(ValueText, AllocatesNothing)
{
    char text[64];
    double v = 0.0;
    const long before = gAllocations.load();
    for (int i = 0; i <= 1000; ++i) {
        for (int32_t index = 0; index < kParamCount; ++index) {
            ASSERT_TRUE(paramValueText(index, i / 1000.0, text, sizeof text));
            ASSERT_TRUE(paramTextValue(index, text, v));
        }
    }
    EXPECT_EQ(gAllocations.load(), before);
}

}  // namespace
