// The last step of a render: samples from the plug-in into the output file.
// Counts what a file would hide (NaN and infinity, samples beyond full scale
// that an integer format clips), quantizes integer formats itself with TPDF
// dither from a fixed seed (so the same render gives the same file, byte for
// byte), and never hands libsndfile a value it cannot encode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "io/file_io.h"

namespace vst2host {

struct ChannelCounts {
    long long nonFinite = 0;
    long long clipped = 0;
};

struct OutputStats {
    std::vector<ChannelCounts> channels;
    long long firstNonFinite = -1; // frame, or -1
    long long firstClipped = -1;   // counted for integer formats only
    long long nonFinite() const;
    long long clipped() const;
    bool clean() const { return firstNonFinite < 0 && firstClipped < 0; }
    // One line (without the "vst2host: " prefix) saying what was found and,
    // if the file is `written`, what became of it; empty when clean.
    std::string describe(bool sanitized, bool written) const;
};

class SampleWriter {
public:
    SampleWriter(SoundFile& out, OutputFormat format, bool dither);

    // `frames` interleaved frames of the file's channel count. Throws
    // HostError if the file refuses them.
    void write(const float* interleaved, std::size_t frames);
    void write(const double* interleaved, std::size_t frames);

    const OutputStats& stats() const noexcept { return stats_; }
    // Whether non-finite samples are replaced (formats that cannot hold them).
    bool sanitizes() const noexcept
    {
        return format_.kind != SampleKind::Float32 && format_.kind != SampleKind::Float64;
    }

private:
    template <typename T>
    void writeAny(const T* interleaved, std::size_t frames);
    void count(double x, std::size_t channel, long long frame);
    void fail();

    SoundFile& out_;
    OutputFormat format_;
    bool dither_;
    int channels_;
    long long frame_ = 0;
    std::vector<std::uint64_t> noise_; // one dither generator per channel
    std::vector<int> ints_;
    std::vector<float> floats_;
    std::vector<double> doubles_;
    OutputStats stats_;
};

} // namespace vst2host
