// What the CLAP and VST 3 drivers' identity sections ask alike: the value
// texts over values a host may send and the parses of texts a user may
// type, for each parameter and one id past them, and the state loads of the
// VST 2.4 driver's chunk cases plus one through a stream that moves a byte
// a call. Each face makes its own calls and writes its own answers; the
// cases, their order and the start of each line are written here once, so
// the two sections cannot drift apart.
#pragma once

#include <cstdint>

#include "wintest/report.h"

namespace wintest {

// Values a host may send: beyond the range and non-finite ones included.
extern const double kTextCaseValues[15];
// Texts a user may type, the empty one included.
extern const char* const kTextCaseTyped[9];

// Every parameter id up to `count` (one past the last), then:
//   show(id, value, open) for each of kTextCaseValues,
//   read(id, typed, open) for each of kTextCaseTyped.
// A face writes one line or more per case; open() starts each of them with
// "value-text <id> <value bits> " or "text-value <id> <typed> " (an empty
// text shows as "(empty)"), and the face writes the rest and ends it.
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

// One state a host hands over: up to 16 bytes, of which `size` are offered,
// `step` at most per stream call.
struct StateCase {
    const char* name;
    uint32_t words[4];
    uint32_t size, step;

    // The four words as little-endian bytes, as the state stores them.
    void bytes(unsigned char (&out)[16]) const;
};

// In range, beyond it, NaN (keeps the old value), a negative zero and a
// subnormal, too short (refused), longer than needed, none at all, and a
// whole state one byte a call.
extern const StateCase kStateCases[8];

}  // namespace wintest
