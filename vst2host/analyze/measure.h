// The measurements analyze draws: a plug-in's static transfer curve, the
// harmonic spectrum of one sine, and its frequency response by stepped
// sines, each over steady tones from ToneDriver. Plain numbers: no drawing.
#pragma once

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "host/plugin_host.h"

namespace vst2host::analysis {

constexpr double kToneHz = 1000.0;
constexpr int kBlock = 512;

struct TransferPoint {
    double inDb, rmsDb, peakDb;
};

inline double toDb(double v)
{
    return v > 0.0 ? 20.0 * std::log10(v) : -400.0;
}

// Output samples that are NaN or infinite, over every measurement. A curve
// or a THD figure computed from them would be drawn as silence or printed
// as 0 %: the run refuses instead.
struct NonFinite {
    long long count = 0, measured = 0;
    double firstLevelDb = 0.0; // input level of the first one
    void scan(const std::vector<double>& out, double levelDb)
    {
        for (double v : out)
            if (!std::isfinite(v) && count++ == 0) firstLevelDb = levelDb;
        measured += static_cast<long long>(out.size());
    }
};

struct Spectrum {
    std::vector<double> freq, db;                     // db relative to the fundamental
    std::vector<std::pair<double, double>> harmonics; // (frequency, dB) from H2 up
    double thdPercent = 0.0;
    double fundamentalDb = 0.0; // dBFS, peak amplitude of the 1 kHz component out
};

// Below this the output holds no fundamental worth the name (a plug-in at
// zero output leaves only its dither or rounding noise), and a THD figure
// would be the ratio of noise to nothing.
constexpr double kFundamentalFloorDb = -120.0;

// Stepped sines, twelve to the octave from 20 Hz, each measured after the
// plug-in has settled on it: the same sine goes in and comes out, so the
// ratio of their components at that frequency is the plug-in's gain there.
constexpr double kResponseLowHz = 20.0;
constexpr double kResponseHighHz = 20000.0;
constexpr int kResponseStepsPerOctave = 12;
// Only frequencies well inside the rate's band are measured: near Nyquist a
// sine has too few samples a cycle for the settle and window used here.
constexpr double kResponseBandFraction = 0.45;
constexpr double kResponseSettleSeconds = 0.1;
// Long enough that the window's main lobe (four bins either side) stays
// clear of the second harmonic of the lowest tone.
constexpr double kResponseWindowSeconds = 0.25;

struct ResponseCurve {
    double rate = 0.0;
    std::vector<std::pair<double, double>> points; // (Hz, gain dB)
    // The gain at `hz` by straight lines on the log axis; NaN outside.
    double gainAt(double hz) const
    {
        for (std::size_t i = 1; i < points.size(); ++i) {
            const auto [f0, g0] = points[i - 1];
            const auto [f1, g1] = points[i];
            if (hz < f0 || hz > f1) continue;
            const double t = (std::log(hz) - std::log(f0)) / (std::log(f1) - std::log(f0));
            return g0 + t * (g1 - g0);
        }
        return NAN;
    }
};

// Steps the input from -60 to +12 dBFS. At each level the plug-in gets time
// to settle (compressors, smoothed parameters) before the output is measured
// over a whole number of milliseconds. RMS is reported in the AES17 sense
// (a full-scale sine reads 0 dBFS), so an untouched signal lies on the unity line.
std::vector<TransferPoint> measureTransfer(Plugin& plugin, NonFinite& nonFinite);

Spectrum measureSpectrum(Plugin& plugin, double levelDb, NonFinite& nonFinite);

// The THD figure as the picture and standard output both print it: three
// significant digits at any magnitude, and the same in dB.
std::string thdText(const Spectrum& s);

// Stepped sines from kResponseLowHz up to the lower of kResponseHighHz and
// kResponseBandFraction of the rate, at `levelDb` dBFS.
ResponseCurve measureResponse(Plugin& plugin, double levelDb, NonFinite& nonFinite);

} // namespace vst2host::analysis
