// The kit's display rule on its own: what the VST 2.4 plug-in shows for any
// stored float, including the values its own parameters can no longer hold
// (the plug-in refuses non-finite writes) but another plug-in built on the
// kit may.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "vst2/audioeffect.h"

namespace {

TEST(DisplayRule, NonFiniteAndHugeValues)
{
    const float kInf = std::numeric_limits<float>::infinity();
    struct Case {
        float value;
        const char* display;
    };
    const Case cases[] = {
        {kInf, "Huge!"},
        {-kInf, "Huge!"},
        {std::nanf(""), "NaN"},
        {12345678.0f, "Huge!"},
        {-1234567.0f, "Huge!"},
        {9999999.0f, "9999999."},
        {-999999.5f, "-999999."},
        {0.1f, "0.100000"},
    };
    for (const Case& c : cases) {
        char text[32];
        std::memset(text, 0x7f, sizeof text);
        vst2::AudioEffect::float2string(c.value, text, 8);
        EXPECT_STREQ(text, c.display) << c.value;
        EXPECT_EQ(text[9], 0x7f) << "wrote past the display buffer";
    }
}

}  // namespace
