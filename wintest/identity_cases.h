// What the CLAP and VST 3 drivers' identity sections ask alike, written once
// so the two cannot drift apart: value texts of values a host may send and
// parses of texts a user may type, for each parameter and one id past them;
// state loads of the VST 2.4 driver's chunk cases, plus one through a stream
// that moves a byte a call. Each face makes its own calls and writes its own
// answers.
#pragma once

#include <cstdint>
#include <limits>

#include "wintest/report.h"

namespace wintest {

// Beyond the range and non-finite values included.
inline const double kTextCaseValues[] = {
    0.0, 0.1, 0.5, 1.0, 0.123456789, 1e-7, 0.9999999, -0.5, 2.0, 12.345, 1e30, -0.0, 3e-39,
    std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()};
inline const char* const kTextCaseTyped[] = {"0.5", "0", "1", "-6.02", "100 %", "abc", "", "1e400", "nan"};

// For every id up to `count` (one past the last parameter), show(id, value,
// open) for each value, then read(id, typed, open) for each text. The face
// writes one line or more per case, each begun by open(): "value-text <id>
// <value bits> " or "text-value <id> <typed> " (an empty text as "(empty)").
template <class Show, class Read>
void reportTextCases(Report& r, uint32_t count, Show show, Read read)
{
    for (uint32_t id = 0; id <= count; ++id) {
        for (double v : kTextCaseValues) {
            show(id, v, [&r, id, v] {
                r.key("value-text");
                r.dec(id);
                r.ch(' ');
                r.f64(v);
                r.ch(' ');
            });
        }
        for (const char* typed : kTextCaseTyped) {
            read(id, typed, [&r, id, typed] {
                r.key("text-value");
                r.dec(id);
                r.ch(' ');
                r.text(typed[0] != 0 ? typed : "(empty)");
                r.ch(' ');
            });
        }
    }
}

// A state a host hands over: `size` of its 16 bytes offered, at most `step`
// a stream call.
struct StateCase {
    const char* name;
    uint32_t words[4];
    uint32_t size, step;

    // The words as little-endian bytes, as a state stores them.
    void bytes(unsigned char (&out)[16]) const
    {
        for (int w = 0; w < 4; ++w) {
            for (int b = 0; b < 4; ++b) {
                out[4 * w + b] = static_cast<unsigned char>(words[w] >> (8 * b));
            }
        }
    }
};

// In range, beyond it, NaN (keeps the old value), a negative zero and a
// subnormal, too short (refused), longer than needed, none at all, and a
// whole state one byte a call.
inline const StateCase kStateCases[] = {
    {"quarter-half-three", {0x3e800000u, 0x3f000000u, 0x3f400000u, 0u}, 12, 12},
    {"beyond-range", {0xbf800000u, 0x40000000u, 0x7f800000u, 0u}, 12, 12},
    {"nan-keeps", {0x7fc00000u, 0x3dcccccdu, 0xffc00001u, 0u}, 12, 12},
    {"neg-zero-subnormal", {0x80000000u, 0x00000001u, 0xff800000u, 0u}, 12, 12},
    {"short", {0x3f800000u, 0x3f800000u, 0x3f800000u, 0u}, 11, 12},
    {"long", {0x3f000000u, 0x3e000000u, 0x3d000000u, 0x3f800000u}, 16, 16},
    {"zero-size", {0u, 0u, 0u, 0u}, 0, 1},
    {"byte-at-a-time", {0x3f000000u, 0x3e000000u, 0x3d000000u, 0u}, 12, 1},
};

}  // namespace wintest
