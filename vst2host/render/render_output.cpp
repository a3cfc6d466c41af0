#include "render/render_output.h"

#include <cmath>
#include <cstring>

#include "errors.h"

namespace vst2host {
namespace {

// Full scale is +-1.0; an integer format's largest code is one step below it.
constexpr double kFullScale = 1.0;

// xorshift64*: small, fast, and the same sequence everywhere. Each channel
// starts from its own fixed seed, so channels get independent dither.
constexpr std::uint64_t kDitherSeed = 0x9e3779b97f4a7c15ull;

double uniform(std::uint64_t& state)
{
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    const std::uint64_t r = state * 0x2545f4914f6cdd1dull;
    return static_cast<double>(r >> 11) * (1.0 / 9007199254740992.0); // [0, 1)
}

std::string perChannel(const std::vector<ChannelCounts>& channels, bool nonFinite)
{
    std::string s;
    for (std::size_t c = 0; c < channels.size(); ++c)
        s += (c ? ", ch" : "ch") + std::to_string(c + 1) + " " +
             std::to_string(nonFinite ? channels[c].nonFinite : channels[c].clipped);
    return s;
}

} // namespace

long long OutputStats::nonFinite() const
{
    long long n = 0;
    for (const auto& c : channels)
        n += c.nonFinite;
    return n;
}

long long OutputStats::clipped() const
{
    long long n = 0;
    for (const auto& c : channels)
        n += c.clipped;
    return n;
}

std::string OutputStats::describe(bool sanitized, bool written) const
{
    if (clean()) return "";
    std::string s = "the output has ";
    if (firstNonFinite >= 0) {
        s += std::to_string(nonFinite()) + " NaN/inf samples (" + perChannel(channels, true) + "; first at frame " +
             std::to_string(firstNonFinite) + ")" +
             (!written    ? ""
              : sanitized ? ", written as 0 (NaN) or full scale (inf)"
                          : ", written as they are");
    }
    if (firstClipped >= 0) {
        if (firstNonFinite >= 0) s += " and ";
        s += std::to_string(clipped()) + " samples beyond full scale (" + perChannel(channels, false) +
             "; first at frame " + std::to_string(firstClipped) + ")" + (written ? ", clipped" : "");
    }
    return s;
}

SampleWriter::SampleWriter(SoundFile& out, OutputFormat format, bool dither)
    : out_(out),
      format_(format),
      dither_(dither && (format.kind == SampleKind::Int16 || format.kind == SampleKind::Int24)),
      channels_(out.info().channels)
{
    stats_.channels.resize(static_cast<std::size_t>(channels_));
    for (int c = 0; c < channels_; ++c)
        noise_.push_back(kDitherSeed + static_cast<std::uint64_t>(c) * 0x632be59bd9b4e019ull);
}

void SampleWriter::count(double x, std::size_t channel, long long frame)
{
    if (!std::isfinite(x)) {
        ++stats_.channels[channel].nonFinite;
        if (stats_.firstNonFinite < 0) stats_.firstNonFinite = frame;
    } else if (format_.isInteger() && std::fabs(x) > kFullScale) {
        // Only integer formats clip; float files hold any finite value.
        ++stats_.channels[channel].clipped;
        if (stats_.firstClipped < 0) stats_.firstClipped = frame;
    }
}

void SampleWriter::fail()
{
    // libsndfile sometimes refuses samples without setting an error code;
    // "No Error" would be no help to anyone.
    const int code = sf_error(out_.get());
    throw HostError("cannot write '" + out_.name() + "': " +
                    (code != SF_ERR_NO_ERROR ? out_.errorText() : std::string("the encoder refused the samples")));
}

void SampleWriter::write(const float* interleaved, std::size_t frames)
{
    writeAny(interleaved, frames);
}

void SampleWriter::write(const double* interleaved, std::size_t frames)
{
    writeAny(interleaved, frames);
}

template <typename T>
void SampleWriter::writeAny(const T* in, std::size_t frames)
{
    const std::size_t channels = static_cast<std::size_t>(channels_);
    const std::size_t n = frames * channels;
    // Counted as the file will hold them: a finite double beyond the range
    // of float becomes an infinity in a float file (and full scale in Ogg).
    const bool narrowed = format_.kind == SampleKind::Float32 || format_.kind == SampleKind::Vorbis;
    for (std::size_t i = 0; i < n; ++i) {
        const double x = narrowed ? static_cast<double>(static_cast<float>(in[i])) : static_cast<double>(in[i]);
        count(x, i % channels, frame_ + static_cast<long long>(i / channels));
    }
    frame_ += static_cast<long long>(frames);
    const sf_count_t count = static_cast<sf_count_t>(frames);

    if (format_.isInteger()) {
        // Quantized here rather than in libsndfile, so the dither is added in
        // units of the target's step and clipping is ours to count.
        const int bits = format_.integerBits();
        const double scale = std::ldexp(1.0, bits - 1);
        const double top = scale - 1.0, bottom = -scale;
        const int shift = 32 - bits;
        ints_.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            const double x = static_cast<double>(in[i]);
            double q;
            if (std::isnan(x)) {
                q = 0.0;
            } else {
                double v = x * scale;
                if (dither_) {
                    std::uint64_t& state = noise_[i % channels];
                    v += uniform(state) - uniform(state); // triangular, +-1 step
                }
                q = std::floor(v + 0.5);
                q = q > top ? top : q < bottom ? bottom : q; // infinities land here too
            }
            // Left-aligned in 32 bits, as libsndfile reads int samples.
            ints_[i] = static_cast<int>(static_cast<std::int64_t>(q) * (std::int64_t{1} << shift));
        }
        if (sf_writef_int(out_.get(), ints_.data(), count) != count) fail();
        return;
    }
    if (format_.kind == SampleKind::Float64) {
        if constexpr (sizeof(T) == sizeof(double)) {
            if (sf_writef_double(out_.get(), in, count) != count) fail();
        } else {
            doubles_.assign(in, in + n);
            if (sf_writef_double(out_.get(), doubles_.data(), count) != count) fail();
        }
        return;
    }
    floats_.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        float x = static_cast<float>(in[i]);
        // Vorbis cannot encode non-finite values; a float file keeps them.
        if (format_.kind == SampleKind::Vorbis && !std::isfinite(x)) x = std::isnan(x) ? 0.0f : x > 0 ? 1.0f : -1.0f;
        floats_[i] = x;
    }
    if (sf_writef_float(out_.get(), floats_.data(), count) != count) fail();
}

} // namespace vst2host
