// The product's display rule on its own: what every face shows for any
// stored float, including the values the plug-in's parameters can no longer
// hold (every face refuses non-finite writes) but a value_to_text request may
// still name; and the reading of such texts back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "plugin/product.h"

namespace {

using fernquill::displayText;
using fernquill::kDisplayTextLength;
using fernquill::parseDisplayText;

TEST(DisplayRule, NonFiniteAndHugeValues)
{
    const float kInf = std::numeric_limits<float>::infinity();
    struct Case {
        float value;
        const char* display;
    };
    const Case cases[] = {
        {kInf, "Huge!"},        {-kInf, "Huge!"},         {std::nanf(""), "NaN"},   {12345678.0f, "Huge!"},
        {-1234567.0f, "Huge!"}, {9999999.0f, "9999999."}, {-999999.5f, "-999999."}, {0.1f, "0.100000"},
    };
    for (const Case& c : cases) {
        char text[kDisplayTextLength + 1];
        std::memset(text, 0x7f, sizeof text);
        displayText(c.value, text);
        EXPECT_STREQ(text, c.display) << c.value;
        for (std::size_t i = std::strlen(text); i < sizeof text; ++i) {
            EXPECT_EQ(text[i], 0) << "the text is zero-filled to its end";
        }
    }
}

// Every text the rule writes reads back to a value that displays the same,
// so a host's text field never walks a value down a digit.
TEST(DisplayRule, DisplayedTextsReadBack)
{
    for (float v : {0.0f, 0.1f, 0.25f, 0.5f, 0.123456f, 0.999999f, 0.7f, 1.0f, -0.25f, -0.3f, 1.5f, 2.0f, 123.5f,
                    1.0e-7f, 9999999.0f, -1.0e-6f, -9.99999e-6f, -1.4e-45f}) {
        char text[kDisplayTextLength + 1];
        displayText(v, text);
        double parsed = -7.0;
        ASSERT_TRUE(parseDisplayText(text, parsed)) << text;
        char again[kDisplayTextLength + 1];
        displayText(static_cast<float>(parsed), again);
        EXPECT_STREQ(again, text) << v;
    }
}

TEST(DisplayRule, TypedTextsAndRefusals)
{
    struct Case {
        const char* text;
        bool taken;
        double value;
    };
    const Case cases[] = {
        {"0.5", true, 0.5},
        {" 1 ", true, 1.0},
        {".25", true, 0.25},
        {"-0.75", true, -0.75},
        {"+2.", true, 2.0},
        {"9999999.", true, 9999999.0},
        {"0.1", true, static_cast<double>(0.1f)},                        // 0.1f lies just above 0.1
        {"0.7", true, static_cast<double>(std::nextafter(0.7f, 1.0f))},  // 0.7f lies just below 0.7
        {"-0.7", true, -static_cast<double>(std::nextafter(0.7f, 1.0f))},
        // What values just below zero show: a negative zero would show "0.000000".
        {"-0.00000", true, -static_cast<double>(std::numeric_limits<float>::denorm_min())},
        {"-0", true, -static_cast<double>(std::numeric_limits<float>::denorm_min())},
        {"0.000000", true, 0.0},
        {"+0", true, 0.0},
        {"Huge!", false, 0.0},
        {"NaN", false, 0.0},
        {"", false, 0.0},
        {"   ", false, 0.0},
        {".", false, 0.0},
        {"-", false, 0.0},
        {"1e3", false, 0.0},
        {"0,5", false, 0.0},
        {"1.2.3", false, 0.0},
        {"0.5x", false, 0.0},
        {"inf", false, 0.0},
        {"1234567890123456", false, 0.0},
    };
    for (const Case& c : cases) {
        double value = -42.0;
        EXPECT_EQ(parseDisplayText(c.text, value), c.taken) << '"' << c.text << '"';
        EXPECT_EQ(value, c.taken ? c.value : -42.0) << '"' << c.text << '"';
    }
    double value = 3.0;
    EXPECT_FALSE(parseDisplayText(nullptr, value));
    EXPECT_EQ(value, 3.0);
}

}  // namespace
