// The fuzzers' view of their input: a stream of bytes read as the values
// that break audio code, with raw bits mixed in.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

namespace fuzz {

// Reads the fuzzer's bytes as a stream; past the end everything is zero.
struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool more() const { return at < size; }
    uint8_t byte() { return at < size ? data[at++] : 0; }
    uint32_t word()
    {
        uint32_t w = 0;
        for (int i = 0; i < 4; ++i) {
            w |= static_cast<uint32_t>(byte()) << (8 * i);
        }
        return w;
    }
    // Mostly the values that break audio code, sometimes raw bits.
    double sample()
    {
        static const double kSpecial[] = {
            0.0,
            -0.0,
            1.0,
            -1.0,
            0.5,
            1.0e-30,
            -1.0e-45,
            4.9e-324,
            1.18e-23,
            -1.18e-23,
            std::numeric_limits<double>::quiet_NaN(),
            std::numeric_limits<double>::infinity(),
            -std::numeric_limits<double>::infinity(),
            1.0e300,
            -1.0e300,
            3.4028234663852886e38,
            std::numeric_limits<double>::min(),
            2.305929007734908,
            8.4,
            -10.0,
        };
        const uint8_t pick = byte();
        if (pick < 128) {
            return kSpecial[pick % (sizeof kSpecial / sizeof kSpecial[0])];
        }
        uint64_t bits = static_cast<uint64_t>(word()) | (static_cast<uint64_t>(word()) << 32);
        double v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
    float value()
    {
        const uint32_t bits = word();
        float v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
};

}  // namespace fuzz
