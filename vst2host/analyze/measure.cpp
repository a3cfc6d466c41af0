#include "analyze/measure.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "analyze/tone_driver.h"

namespace vst2host::analysis {
namespace {

// The complex component of `x` at `hz`, under a Blackman-Harris window, in
// units of peak amplitude.
std::pair<double, double> componentAt(const std::vector<double>& x, double hz, double rate)
{
    const std::size_t n = x.size();
    double re = 0.0, im = 0.0, weight = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = 2.0 * M_PI * static_cast<double>(i) / static_cast<double>(n - 1);
        const double w = 0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) - 0.01168 * std::cos(3 * t);
        const double phase = 2.0 * M_PI * hz * static_cast<double>(i) / rate;
        re += w * x[i] * std::cos(phase);
        im -= w * x[i] * std::sin(phase);
        weight += w;
    }
    return {2.0 * re / weight, 2.0 * im / weight};
}

} // namespace

// Steps the input from -60 to +12 dBFS. At each level the plug-in gets time
// to settle (compressors, smoothed parameters) before the output is measured
// over a whole number of milliseconds. RMS is reported in the AES17 sense
// (a full-scale sine reads 0 dBFS), so an untouched signal lies on the unity line.
std::vector<TransferPoint> measureTransfer(Plugin& plugin, NonFinite& nonFinite)
{
    ToneDriver driver(plugin, kBlock);
    const double rate = plugin.sampleRate();
    const long settle = static_cast<long>(rate * 0.15);
    const long window = static_cast<long>(std::lround(rate * 0.1));
    driver.run(kToneHz, std::pow(10.0, -60.0 / 20.0), static_cast<long>(rate * 0.5), nullptr, nullptr);
    std::vector<TransferPoint> points;
    for (int level = -60; level <= 12; ++level) {
        const double amplitude = std::pow(10.0, level / 20.0);
        driver.run(kToneHz, amplitude, settle, nullptr, nullptr);
        std::vector<double> out;
        driver.run(kToneHz, amplitude, window, &out, nullptr);
        nonFinite.scan(out, level);
        double sum = 0.0, mean = 0.0, peak = 0.0;
        for (double v : out)
            mean += v;
        mean /= static_cast<double>(out.size());
        for (double v : out) {
            sum += (v - mean) * (v - mean);
            peak = std::max(peak, std::fabs(v));
        }
        const double rms = std::sqrt(sum / static_cast<double>(out.size()));
        points.push_back({static_cast<double>(level), toDb(rms * std::sqrt(2.0)), toDb(peak)});
    }
    return points;
}

Spectrum measureSpectrum(Plugin& plugin, double levelDb, NonFinite& nonFinite)
{
    constexpr int kSize = 65536;
    ToneDriver driver(plugin, kBlock);
    const double rate = plugin.sampleRate();
    const double amplitude = std::pow(10.0, levelDb / 20.0);
    driver.run(kToneHz, amplitude, static_cast<long>(rate * 0.5), nullptr, nullptr);
    std::vector<double> out;
    driver.run(kToneHz, amplitude, kSize, &out, nullptr);
    nonFinite.scan(out, levelDb);

    // Four-term Blackman-Harris: sidelobes below -92 dB, so the harmonics of
    // a clean path are not buried under the fundamental's leakage.
    double* in = fftw_alloc_real(kSize);
    fftw_complex* bins = fftw_alloc_complex(kSize / 2 + 1);
    fftw_plan plan = fftw_plan_dft_r2c_1d(kSize, in, bins, FFTW_ESTIMATE);
    double mean = 0.0;
    for (double v : out)
        mean += v;
    mean /= kSize;
    for (int i = 0; i < kSize; ++i) {
        const double t = 2.0 * M_PI * i / (kSize - 1);
        const double w = 0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) - 0.01168 * std::cos(3 * t);
        in[i] = (out[static_cast<std::size_t>(i)] - mean) * w;
    }
    fftw_execute(plan);
    std::vector<double> mag(kSize / 2 + 1);
    for (int k = 0; k <= kSize / 2; ++k)
        mag[static_cast<std::size_t>(k)] = std::hypot(bins[k][0], bins[k][1]);
    fftw_destroy_plan(plan);
    fftw_free(in);
    fftw_free(bins);

    const double binHz = rate / kSize;
    auto peakNear = [&](double f) {
        const long centre = std::lround(f / binHz);
        double best = 0.0;
        for (long k = std::max(1L, centre - 4); k <= std::min<long>(kSize / 2, centre + 4); ++k)
            best = std::max(best, mag[static_cast<std::size_t>(k)]);
        return best;
    };
    const double fundamental = std::max(peakNear(kToneHz), 1e-300);
    Spectrum s;
    // The window's coherent gain: a sine of amplitude A peaks at A * sum(w) / 2.
    constexpr double kWindowSum = 0.35875 * kSize;
    s.fundamentalDb = toDb(2.0 * peakNear(kToneHz) / kWindowSum);
    for (int k = 1; k <= kSize / 2; ++k) {
        s.freq.push_back(k * binHz);
        s.db.push_back(toDb(mag[static_cast<std::size_t>(k)] / fundamental));
    }
    double sumSquares = 0.0;
    for (int h = 2; h * kToneHz < std::min(20000.0, rate / 2 - 4 * binHz); ++h) {
        const double m = peakNear(h * kToneHz) / fundamental;
        sumSquares += m * m;
        s.harmonics.emplace_back(h * kToneHz, toDb(m));
    }
    s.thdPercent = 100.0 * std::sqrt(sumSquares);
    return s;
}

// The THD figure as the picture and standard output both print it: three
// significant digits at any magnitude, and the same in dB.
std::string thdText(const Spectrum& s)
{
    char buf[64];
    if (s.thdPercent > 0.0)
        std::snprintf(buf, sizeof buf, "%.3g %% (%.1f dB)", s.thdPercent, toDb(s.thdPercent / 100.0));
    else
        std::snprintf(buf, sizeof buf, "0 %% (no harmonics above the noise floor)");
    return buf;
}

ResponseCurve measureResponse(Plugin& plugin, double levelDb, NonFinite& nonFinite)
{
    const double rate = plugin.sampleRate();
    const double amplitude = std::pow(10.0, levelDb / 20.0);
    const double top = std::min(kResponseHighHz, kResponseBandFraction * rate);
    const long window = std::lround(rate * kResponseWindowSeconds);
    ResponseCurve curve;
    curve.rate = rate;
    ToneDriver driver(plugin, kBlock);
    driver.run(kResponseLowHz, amplitude, static_cast<long>(rate * 0.5), nullptr, nullptr);
    for (int step = 0;; ++step) {
        const double hz = kResponseLowHz * std::pow(2.0, static_cast<double>(step) / kResponseStepsPerOctave);
        if (hz > top * 1.0001) break;
        driver.run(hz, amplitude, std::lround(rate * kResponseSettleSeconds), nullptr, nullptr);
        std::vector<double> in, out;
        driver.run(hz, amplitude, window, &out, nullptr, &in);
        nonFinite.scan(out, levelDb);
        const auto [inRe, inIm] = componentAt(in, hz, rate);
        const auto [outRe, outIm] = componentAt(out, hz, rate);
        curve.points.emplace_back(hz, toDb(std::hypot(outRe, outIm) / std::hypot(inRe, inIm)));
    }
    return curve;
}

} // namespace vst2host::analysis
