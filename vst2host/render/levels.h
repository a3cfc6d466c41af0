// Peak and integrated loudness of a stream, fed block by block.
#pragma once

#include <ebur128.h>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <string>

namespace vst2host {

// Integrated loudness gates on 400 ms blocks: a shorter stream has none.
inline constexpr double kLoudnessBlockSeconds = 0.4;

inline std::string formatDb(double value, const char* unit)
{
    char buf[48];
    if (std::isnan(value))
        std::snprintf(buf, sizeof buf, "n/a %s", unit);
    else if (std::isinf(value))
        std::snprintf(buf, sizeof buf, "%s %s", value < 0 ? "-inf" : "+inf", unit);
    else
        // A level that rounds to zero reads 0.00, never -0.00.
        std::snprintf(buf, sizeof buf, "%.2f %s", std::fabs(value) < 0.005 ? 0.0 : value, unit);
    return buf;
}

class LevelMeter {
public:
    LevelMeter(int channels, int sampleRate)
        : state_(ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(sampleRate), EBUR128_MODE_I)),
          sampleRate_(sampleRate)
    {
    }
    ~LevelMeter()
    {
        if (state_ != nullptr) ebur128_destroy(&state_);
    }
    LevelMeter(const LevelMeter&) = delete;
    LevelMeter& operator=(const LevelMeter&) = delete;

    void addInterleaved(const float* frames, std::size_t count, int channels)
    {
        for (std::size_t i = 0; i < count * static_cast<std::size_t>(channels); ++i)
            peak_ = std::fmax(peak_, std::fabs(static_cast<double>(frames[i])));
        frames_ += count;
        if (state_ != nullptr) ebur128_add_frames_float(state_, frames, count);
    }
    void addInterleaved(const double* frames, std::size_t count, int channels)
    {
        for (std::size_t i = 0; i < count * static_cast<std::size_t>(channels); ++i)
            peak_ = std::fmax(peak_, std::fabs(frames[i]));
        frames_ += count;
        if (state_ != nullptr) ebur128_add_frames_double(state_, frames, count);
    }

    double peakDb() const { return peak_ > 0.0 ? 20.0 * std::log10(peak_) : -HUGE_VAL; }
    // -inf for silence or less than one 400 ms gating block; NaN if unknown.
    double loudness() const
    {
        double lufs = NAN;
        if (state_ != nullptr && ebur128_loudness_global(state_, &lufs) != EBUR128_SUCCESS) lufs = NAN;
        return lufs;
    }

    // For reports: "-14.20 LUFS", "-inf LUFS" for silence, and the reason
    // when the stream is shorter than one gating block.
    std::string peakText() const { return formatDb(peakDb(), "dBFS"); }
    std::string loudnessText() const
    {
        if (static_cast<double>(frames_) < kLoudnessBlockSeconds * sampleRate_)
            return "n/a LUFS (too short for integrated loudness)";
        return formatDb(loudness(), "LUFS");
    }

private:
    ebur128_state* state_;
    double sampleRate_;
    double peak_ = 0.0;
    std::size_t frames_ = 0;
};

} // namespace vst2host
