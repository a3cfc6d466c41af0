/*
 * Holds the fixed inputs for the text and state cases and turns a case's four words into the
 * sixteen bytes a stream carries.
 */
#include "wintest/identity_cases.h"

#include <limits>

namespace wintest {

const double kTextCaseValues[15] = {0.0,  0.1,   0.5,   1.0,    0.123456789, 1e-7,  0.9999999,
                                    -0.5, 2.0,   12.345, 1e30,  -0.0,        3e-39, std::numeric_limits<double>::infinity(),
                                    std::numeric_limits<double>::quiet_NaN()};

// "1e400" is well formed but too large for a double.
const char* const kTextCaseTyped[9] = {"0.5", "0", "1", "-6.02", "100 %", "abc", "", "1e400", "nan"};

// The words are bit patterns of floats: 0x3e800000, 0x3f000000 and 0x3f400000 are 0.25, 0.5 and
// 0.75.
const StateCase kStateCases[8] = {
    {"quarter-half-three", {0x3e800000u, 0x3f000000u, 0x3f400000u, 0u}, 12, 12},
    {"beyond-range", {0xbf800000u, 0x40000000u, 0x7f800000u, 0u}, 12, 12},
    {"nan-keeps", {0x7fc00000u, 0x3dcccccdu, 0xffc00001u, 0u}, 12, 12},
    {"neg-zero-subnormal", {0x80000000u, 0x00000001u, 0xff800000u, 0u}, 12, 12},
    {"short", {0x3f800000u, 0x3f800000u, 0x3f800000u, 0u}, 11, 12},
    {"long", {0x3f000000u, 0x3e000000u, 0x3d000000u, 0x3f800000u}, 16, 16},
    {"zero-size", {0u, 0u, 0u, 0u}, 0, 1},
    {"byte-at-a-time", {0x3f000000u, 0x3e000000u, 0x3d000000u, 0u}, 12, 1},
};

void StateCase::bytes(unsigned char (&out)[16]) const
{
    for (int w = 0; w < 4; ++w) {
        for (int b = 0; b < 4; ++b) {
            // Shifting puts the low byte first whatever the machine's byte order: 0x3e800000
            // becomes 00 00 80 3e.
            out[4 * w + b] = static_cast<unsigned char>(words[w] >> (8 * b));
        }
    }
}

}  // namespace wintest
