// The fuzzers' view of their input: a stream of bytes read as the values
// that break audio code, with raw bits mixed in, and as the audio a host
// hands a plug-in in either width.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "dsp/output_stage.h"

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
    // Up to `count` stereo frames while the bytes last, each sample() as a
    // host's buffer of that width holds it: narrowed to a float as the faces
    // narrow (beyond the float range, an infinity). Frames past the end of
    // the input keep what they held.
    template <class Sample>
    void readFrames(Sample* left, Sample* right, size_t count)
    {
        for (size_t i = 0; i < count && more(); ++i) {
            left[i] = narrowed<Sample>(sample());
            right[i] = narrowed<Sample>(sample());
        }
    }

private:
    template <class Sample>
    static Sample narrowed(double v)
    {
        if constexpr (sizeof(Sample) == sizeof(float)) {
            return fernquill::narrowToFloat(v);
        } else {
            return v;
        }
    }
};

// A host's stereo channels over the four buffers a fuzzer keeps per width
// (in L, in R, out L, out R), each sized for `capacity` frames; in place, the
// outputs are the inputs.
template <class Sample>
struct StereoChannels {
    Sample* in[2];
    Sample* out[2];

    StereoChannels(std::vector<Sample> (&buffers)[4], size_t capacity, bool inPlace)
    {
        for (auto& b : buffers) {
            b.resize(capacity);
        }
        in[0] = buffers[0].data();
        in[1] = buffers[1].data();
        out[0] = inPlace ? in[0] : buffers[2].data();
        out[1] = inPlace ? in[1] : buffers[3].data();
    }
};

}  // namespace fuzz
