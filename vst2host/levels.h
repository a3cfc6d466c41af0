// Peak and integrated loudness of a stream, fed block by block.
#pragma once

#include <ebur128.h>

#include <cmath>
#include <cstddef>
#include <string>

namespace vst2host {

// Keeps a running sample peak across all channels and passes the same frames to libebur128 for
// gated loudness. Blocks of either sample type go in through addInterleaved, peakDb and loudness
// read the result so far, and formatDb turns such values into text. If ebur128_init fails, state_
// stays null and only the peak is measured.
class LevelMeter {
public:
    LevelMeter(int channels, int sampleRate)
        : state_(ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(sampleRate), EBUR128_MODE_I))
    {
    }
    ~LevelMeter()
    {
        if (state_ != nullptr) ebur128_destroy(&state_);
    }
    // A copy would destroy the same libebur128 state twice.
    LevelMeter(const LevelMeter&) = delete;
    LevelMeter& operator=(const LevelMeter&) = delete;

    void addInterleaved(const float* frames, std::size_t count, int channels)
    {
        // count is in frames: 512 stereo frames are 1024 samples. fmax ignores a NaN sample, so
        // one cannot stick in the peak.
        for (std::size_t i = 0; i < count * static_cast<std::size_t>(channels); ++i)
            peak_ = std::fmax(peak_, std::fabs(static_cast<double>(frames[i])));
        if (state_ != nullptr) ebur128_add_frames_float(state_, frames, count);
    }
    void addInterleaved(const double* frames, std::size_t count, int channels)
    {
        for (std::size_t i = 0; i < count * static_cast<std::size_t>(channels); ++i)
            peak_ = std::fmax(peak_, std::fabs(frames[i]));
        if (state_ != nullptr) ebur128_add_frames_double(state_, frames, count);
    }

    // A peak of 0.5 gives about -6.02; silence gives minus infinity, which formatDb prints as
    // "-inf".
    double peakDb() const { return peak_ > 0.0 ? 20.0 * std::log10(peak_) : -HUGE_VAL; }
    // -inf for silence or less than one 400 ms gating block; NaN if unknown.
    double loudness() const
    {
        // Stays NaN without a state, which formatDb prints as "n/a".
        double lufs = NAN;
        if (state_ != nullptr && ebur128_loudness_global(state_, &lufs) != EBUR128_SUCCESS) lufs = NAN;
        return lufs;
    }

private:
    ebur128_state* state_;
    double peak_ = 0.0;
};

inline std::string formatDb(double value, const char* unit)
{
    char buf[48];
    if (std::isnan(value))
        std::snprintf(buf, sizeof buf, "n/a %s", unit);
    else if (std::isinf(value))
        std::snprintf(buf, sizeof buf, "%s %s", value < 0 ? "-inf" : "+inf", unit);
    else
        std::snprintf(buf, sizeof buf, "%.2f %s", value, unit);
    return buf;
}

} // namespace vst2host
