// `analyze`: pictures of what a plug-in does to steady tones, drawn for a
// person to look at: the static transfer curve (output level against input
// level for a 1 kHz sine) and the harmonic spectrum of one 1 kHz sine; or,
// with --response, the gain at each frequency (stepped sines), one curve for
// each sample rate asked for.
#include <cairo.h>
#include <fftw3.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "analyze/analyze.h"
#include "analyze/tone_driver.h"
#include "host/parameters.h"
#include "io/file_io.h"
#include "io/streams.h"

namespace vst2host {
namespace {

constexpr double kToneHz = 1000.0;
constexpr int kBlock = 512;

struct TransferPoint {
    double inDb, rmsDb, peakDb;
};

double toDb(double v)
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

// ---- frequency response ----------------------------------------------------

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

// ---- drawing -------------------------------------------------------------

struct Axes {
    double x, y, w, h; // plot area in pixels
    double xmin, xmax, ymin, ymax;
    bool logX;
    double px(double v) const
    {
        const double t = logX ? (std::log10(v) - std::log10(xmin)) / (std::log10(xmax) - std::log10(xmin))
                              : (v - xmin) / (xmax - xmin);
        return x + t * w;
    }
    double py(double v) const
    {
        // A plug-in that puts out NaN or infinity still gets a drawable point.
        if (std::isnan(v)) v = ymin;
        return y + h - (std::clamp(v, ymin, ymax) - ymin) / (ymax - ymin) * h;
    }
};

void setColor(cairo_t* cr, unsigned rgb, double alpha = 1.0)
{
    cairo_set_source_rgba(cr, ((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0, alpha);
}

enum class Align { Left, Centre, Right };

void text(cairo_t* cr, double x, double y, const std::string& s, double size, Align align, bool bold = false,
          double angle = 0.0)
{
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    cairo_text_extents_t ext;
    cairo_text_extents(cr, s.c_str(), &ext);
    const double dx = align == Align::Left ? 0.0 : align == Align::Centre ? -ext.x_advance / 2 : -ext.x_advance;
    cairo_save(cr);
    cairo_translate(cr, x, y);
    cairo_rotate(cr, angle);
    cairo_move_to(cr, dx, 0);
    cairo_show_text(cr, s.c_str());
    cairo_restore(cr);
}

std::string fmt(const char* f, double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, f, v);
    // A value that rounds to zero reads "0.00", not "-0.00".
    if (buf[0] == '-' && std::strspn(buf + 1, "0.") == std::strlen(buf + 1)) return buf + 1;
    return buf;
}

std::string hzLabel(double f)
{
    return f >= 1000.0 ? fmt("%gk", f / 1000.0) : fmt("%g", f);
}

// Frame, grid, tick labels and axis titles for one panel.
void drawFrame(cairo_t* cr, const Axes& a, const std::vector<double>& xticks, const std::vector<double>& xminor,
               const std::vector<double>& yticks, const std::vector<std::string>& xlabels, const std::string& title,
               const std::string& subtitle, const std::string& xtitle, const std::string& ytitle)
{
    setColor(cr, 0xfbfbfd);
    cairo_rectangle(cr, a.x, a.y, a.w, a.h);
    cairo_fill(cr);
    cairo_set_line_width(cr, 1.0);
    setColor(cr, 0xececf0);
    for (double v : xminor) {
        cairo_move_to(cr, std::round(a.px(v)) + 0.5, a.y);
        cairo_line_to(cr, std::round(a.px(v)) + 0.5, a.y + a.h);
    }
    cairo_stroke(cr);
    setColor(cr, 0xd6d6de);
    for (double v : xticks) {
        cairo_move_to(cr, std::round(a.px(v)) + 0.5, a.y);
        cairo_line_to(cr, std::round(a.px(v)) + 0.5, a.y + a.h);
    }
    for (double v : yticks) {
        cairo_move_to(cr, a.x, std::round(a.py(v)) + 0.5);
        cairo_line_to(cr, a.x + a.w, std::round(a.py(v)) + 0.5);
    }
    cairo_stroke(cr);
    setColor(cr, 0x55555f);
    cairo_rectangle(cr, a.x + 0.5, a.y + 0.5, a.w, a.h);
    cairo_stroke(cr);
    setColor(cr, 0x33333a);
    for (std::size_t i = 0; i < xticks.size(); ++i)
        text(cr, a.px(xticks[i]), a.y + a.h + 20, xlabels[i], 13, Align::Centre);
    for (double v : yticks)
        text(cr, a.x - 8, a.py(v) + 4.5, fmt("%g", v), 13, Align::Right);
    text(cr, a.x + a.w / 2, a.y + a.h + 46, xtitle, 14, Align::Centre);
    text(cr, a.x - 52, a.y + a.h / 2, ytitle, 14, Align::Centre, false, -M_PI / 2);
    setColor(cr, 0x1c1c22);
    text(cr, a.x, a.y - 30, title, 18, Align::Left, true);
    setColor(cr, 0x5a5a66);
    text(cr, a.x, a.y - 10, subtitle, 13, Align::Left);
}

void drawTransfer(cairo_t* cr, const Axes& a, const std::vector<TransferPoint>& points)
{
    std::vector<double> ticks;
    for (int v = -60; v <= 12; v += 6)
        ticks.push_back(v);
    std::vector<std::string> xl;
    for (double v : ticks)
        xl.push_back(fmt("%g", v));
    std::vector<double> yticks;
    for (double v = a.ymin; v <= a.ymax + 1e-9; v += 6)
        yticks.push_back(v);
    const TransferPoint* zero = nullptr;
    for (const auto& p : points)
        if (p.inDb == 0.0) zero = &p;
    const std::string sub = zero ? "1 kHz sine, steady state; at 0 dBFS in: " + fmt("%.2f", zero->rmsDb) +
                                       " dBFS RMS, " + fmt("%.2f", zero->peakDb) + " dBFS peak out"
                                 : std::string("1 kHz sine, steady state");
    drawFrame(cr, a, ticks, {}, yticks, xl, "Static transfer curve", sub, "Input level (dBFS, sine peak)",
              "Output level (dBFS)");

    cairo_save(cr);
    cairo_rectangle(cr, a.x, a.y, a.w, a.h);
    cairo_clip(cr);
    // Unity and full-scale references.
    const double dash[] = {6.0, 5.0};
    cairo_set_dash(cr, dash, 2, 0);
    cairo_set_line_width(cr, 1.2);
    setColor(cr, 0x8a8a96);
    cairo_move_to(cr, a.px(a.xmin), a.py(a.xmin));
    cairo_line_to(cr, a.px(a.xmax), a.py(a.xmax));
    cairo_stroke(cr);
    setColor(cr, 0xc0392b, 0.5);
    cairo_move_to(cr, a.x, a.py(0.0));
    cairo_line_to(cr, a.x + a.w, a.py(0.0));
    cairo_stroke(cr);
    cairo_set_dash(cr, nullptr, 0, 0);

    auto curve = [&](unsigned color, double width, bool peak) {
        setColor(cr, color);
        cairo_set_line_width(cr, width);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        bool first = true;
        for (const auto& p : points) {
            const double y = a.py(peak ? p.peakDb : p.rmsDb);
            if (first)
                cairo_move_to(cr, a.px(p.inDb), y);
            else
                cairo_line_to(cr, a.px(p.inDb), y);
            first = false;
        }
        cairo_stroke(cr);
    };
    curve(0xe67e22, 1.8, true);
    curve(0x1f5fa8, 2.8, false);
    cairo_restore(cr);

    // Legend, bottom right: the one corner a level curve never visits (loud
    // inputs come out loud, quiet ones quiet).
    const double lx = a.x + a.w - 210, ly = a.y + a.h - 58;
    setColor(cr, 0xffffff, 0.9);
    cairo_rectangle(cr, lx - 8, ly - 12, 210, 70);
    cairo_fill(cr);
    struct Item {
        unsigned color;
        double width;
        bool dashed;
        const char* name;
    } items[] = {{0x1f5fa8, 2.8, false, "output RMS (AES17)"},
                 {0xe67e22, 1.8, false, "output peak"},
                 {0x8a8a96, 1.2, true, "unity (output = input)"}};
    for (int i = 0; i < 3; ++i) {
        const double yy = ly + i * 20;
        setColor(cr, items[i].color);
        cairo_set_line_width(cr, items[i].width);
        if (items[i].dashed) cairo_set_dash(cr, dash, 2, 0);
        cairo_move_to(cr, lx, yy);
        cairo_line_to(cr, lx + 28, yy);
        cairo_stroke(cr);
        cairo_set_dash(cr, nullptr, 0, 0);
        setColor(cr, 0x33333a);
        text(cr, lx + 36, yy + 4.5, items[i].name, 13, Align::Left);
    }
}

void drawSpectrum(cairo_t* cr, const Axes& a, const Spectrum& s, double levelDb)
{
    std::vector<double> ticks = {20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000};
    ticks.erase(std::remove_if(ticks.begin(), ticks.end(), [&](double f) { return f > a.xmax * 1.0001; }), ticks.end());
    std::vector<std::string> xl;
    for (double f : ticks)
        xl.push_back(hzLabel(f));
    std::vector<double> minor;
    for (double decade = 10; decade < a.xmax; decade *= 10)
        for (int m = 2; m <= 9; ++m)
            if (decade * m >= a.xmin && decade * m <= a.xmax) minor.push_back(decade * m);
    std::vector<double> yticks;
    for (double v = a.ymin; v <= a.ymax + 1e-9; v += 20)
        yticks.push_back(v);
    const std::string sub = "1 kHz sine at " + fmt("%g", levelDb) + " dBFS, Blackman-Harris window; THD " + thdText(s);
    drawFrame(cr, a, ticks, minor, yticks, xl, "Harmonic spectrum", sub, "Frequency (Hz)",
              "Magnitude (dB re fundamental)");

    cairo_save(cr);
    cairo_rectangle(cr, a.x, a.y, a.w, a.h);
    cairo_clip(cr);
    // One vertex per pixel column, keeping the column's maximum, so narrow
    // harmonic peaks survive the reduction.
    std::vector<double> colMax(static_cast<std::size_t>(a.w) + 1, -1e9);
    for (std::size_t i = 0; i < s.freq.size(); ++i) {
        if (s.freq[i] < a.xmin || s.freq[i] > a.xmax) continue;
        const auto col = static_cast<std::size_t>(std::clamp(a.px(s.freq[i]) - a.x, 0.0, a.w));
        colMax[col] = std::max(colMax[col], s.db[i]);
    }
    cairo_new_path(cr);
    bool started = false;
    double lastX = a.x;
    for (std::size_t c = 0; c < colMax.size(); ++c) {
        if (colMax[c] < -1e8) continue;
        const double x = a.x + static_cast<double>(c), y = a.py(colMax[c]);
        if (!started)
            cairo_move_to(cr, x, a.y + a.h), cairo_line_to(cr, x, y);
        else
            cairo_line_to(cr, x, y);
        started = true;
        lastX = x;
    }
    if (started) {
        cairo_path_t* line = cairo_copy_path(cr);
        cairo_line_to(cr, lastX, a.y + a.h);
        cairo_close_path(cr);
        setColor(cr, 0x1f5fa8, 0.18);
        cairo_fill(cr);
        cairo_append_path(cr, line);
        cairo_path_destroy(line);
        setColor(cr, 0x1f5fa8);
        cairo_set_line_width(cr, 1.3);
        cairo_stroke(cr);
    }
    // Harmonic markers, labelled where they stand clear of the floor and of
    // the previous label (the log axis crowds the high ones together).
    std::vector<double> sorted = s.db;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<long>(sorted.size() / 2), sorted.end());
    const double median = sorted.empty() ? a.ymin : sorted[sorted.size() / 2];
    double lastLabel = -1e9;
    for (std::size_t i = 0; i < s.harmonics.size(); ++i) {
        const auto [f, db] = s.harmonics[i];
        if (f > a.xmax) break;
        const bool visible = db > a.ymin + 3;
        const double x = a.px(f), y = a.py(db);
        setColor(cr, 0xc0392b, visible ? 1.0 : 0.35);
        cairo_arc(cr, x, y, visible ? 4.0 : 2.5, 0, 2 * M_PI);
        cairo_fill(cr);
        if (visible && db > median + 12 && x - lastLabel > 26) {
            lastLabel = x;
            setColor(cr, 0x8e2b20);
            text(cr, x, y - 9, "H" + std::to_string(i + 2), 11, Align::Centre, true);
        }
    }
    setColor(cr, 0x1c1c22);
    text(cr, a.px(kToneHz), a.py(0.0) - 9, "1 kHz", 11, Align::Centre, true);
    cairo_restore(cr);
}

// One curve per rate on a log frequency axis, each in its own colour, the
// legend naming the rates in the order they were asked for.
void drawResponse(cairo_t* cr, const Axes& a, const std::vector<ResponseCurve>& curves, double levelDb, double yStep)
{
    std::vector<double> ticks = {20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000};
    std::vector<std::string> xl;
    for (double f : ticks)
        xl.push_back(hzLabel(f));
    std::vector<double> minor;
    for (double decade = 10; decade < a.xmax; decade *= 10)
        for (int m = 2; m <= 9; ++m)
            if (decade * m >= a.xmin && decade * m <= a.xmax) minor.push_back(decade * m);
    std::vector<double> yticks;
    for (double v = a.ymin; v <= a.ymax + 1e-9; v += yStep)
        yticks.push_back(v);
    drawFrame(cr, a, ticks, minor, yticks, xl, "Frequency response",
              "stepped sines at " + fmt("%g", levelDb) + " dBFS, " + std::to_string(kResponseStepsPerOctave) +
                  " to the octave, steady state; gain of output over input",
              "Frequency (Hz)", "Gain (dB)");
    static constexpr unsigned kColors[] = {0x1f5fa8, 0xe67e22, 0x27ae60, 0xc0392b, 0x8e44ad, 0x16a085, 0x7f8c8d};
    cairo_save(cr);
    cairo_rectangle(cr, a.x, a.y, a.w, a.h);
    cairo_clip(cr);
    const double dash[] = {6.0, 5.0};
    cairo_set_dash(cr, dash, 2, 0);
    cairo_set_line_width(cr, 1.2);
    setColor(cr, 0x8a8a96);
    cairo_move_to(cr, a.x, a.py(0.0));
    cairo_line_to(cr, a.x + a.w, a.py(0.0));
    cairo_stroke(cr);
    cairo_set_dash(cr, nullptr, 0, 0);
    for (std::size_t k = 0; k < curves.size(); ++k) {
        setColor(cr, kColors[k % std::size(kColors)]);
        cairo_set_line_width(cr, 2.4);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        bool first = true;
        for (const auto& [hz, db] : curves[k].points) {
            if (first)
                cairo_move_to(cr, a.px(hz), a.py(db));
            else
                cairo_line_to(cr, a.px(hz), a.py(db));
            first = false;
        }
        cairo_stroke(cr);
    }
    cairo_restore(cr);
    // Legend, bottom left: a low-pass bends down at the right, and the
    // lowest octaves are flat.
    const double lx = a.x + 16, ly = a.y + a.h - 16 - 20.0 * static_cast<double>(curves.size() - 1);
    setColor(cr, 0xffffff, 0.9);
    cairo_rectangle(cr, lx - 8, ly - 12, 150, 20.0 * static_cast<double>(curves.size()) + 4);
    cairo_fill(cr);
    for (std::size_t k = 0; k < curves.size(); ++k) {
        const double yy = ly + 20.0 * static_cast<double>(k);
        setColor(cr, kColors[k % std::size(kColors)]);
        cairo_set_line_width(cr, 2.4);
        cairo_move_to(cr, lx, yy);
        cairo_line_to(cr, lx + 28, yy);
        cairo_stroke(cr);
        setColor(cr, 0x33333a);
        text(cr, lx + 36, yy + 4.5, fmt("%g", curves[k].rate / 1000.0) + " kHz", 13, Align::Left);
    }
}

std::string settingsLine(Plugin& plugin)
{
    std::string line;
    const int n = std::min(plugin.numParams(), 8);
    for (int i = 0; i < n; ++i) {
        std::string display = plugin.text(vst2::effGetParamDisplay, i);
        const std::string label = plugin.text(vst2::effGetParamLabel, i);
        display.erase(0, display.find_first_not_of(' '));
        if (!label.empty() && label.size() < 12) display += " " + label;
        line += (i ? "   " : "") + plugin.text(vst2::effGetParamName, i) + ": " + display;
    }
    if (plugin.numParams() > n) line += "   (+" + std::to_string(plugin.numParams() - n) + " more)";
    return line.size() > 220 ? line.substr(0, 217) + "..." : line;
}

cairo_status_t writeToFd(void* closure, const unsigned char* data, unsigned int length)
{
    const int fd = *static_cast<int*>(closure);
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n <= 0) return CAIRO_STATUS_WRITE_ERROR;
        data += n;
        length -= static_cast<unsigned>(n);
    }
    return CAIRO_STATUS_SUCCESS;
}

} // namespace

namespace {

// Loads an instance set up as every measurement of a run wants it.
std::unique_ptr<Plugin> loadForAnalysis(const AnalyzeOptions& o, double rate)
{
    auto plugin = Plugin::load(o.plugin);
    if (plugin->numOutputs() < 1) throw HostError("'" + o.plugin + "' has no audio outputs");
    plugin->configure(rate, kBlock);
    plugin->setPrecision(false);
    applyParameters(*plugin, o.params);
    return plugin;
}

void refuseNonFinite(const AnalyzeOptions& o, const NonFinite& nonFinite)
{
    if (nonFinite.count > 0)
        throw HostError("the output of '" + o.plugin + "' is not finite: " + std::to_string(nonFinite.count) + " of " +
                        std::to_string(nonFinite.measured) + " samples are NaN or infinite (the first with a " +
                        fmt("%g", nonFinite.firstLevelDb) + " dBFS sine in); nothing drawn");
}

// What the page says of the plug-in, read before it runs.
struct Heading {
    std::string title, vendor, settings;
};
Heading headingOf(Plugin& plugin)
{
    return {plugin.text(vst2::effGetEffectName), plugin.text(vst2::effGetVendorString), settingsLine(plugin)};
}

// The page every picture shares: the plug-in's name and vendor, its
// settings, and (for one rate) the rate, top right.
cairo_surface_t* startPage(int width, int height, const Heading& heading, const AnalyzeOptions& o,
                           const std::string& rateText, cairo_t** crOut)
{
    const std::string& title = heading.title;
    const std::string& vendor = heading.vendor;
    const std::string& settings = heading.settings;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cr = cairo_create(surface);
    setColor(cr, 0xffffff);
    cairo_paint(cr);
    setColor(cr, 0x1c1c22);
    const std::string name = title.empty() ? o.plugin : title;
    text(cr, 40, 44, name + (vendor.empty() ? "" : "  \xe2\x80\x94  " + vendor), 24, Align::Left, true);
    setColor(cr, 0x5a5a66);
    text(cr, 40, 70, settings.empty() ? std::string("no parameters") : settings, 13, Align::Left);
    if (!rateText.empty()) text(cr, width - 40, 44, rateText, 14, Align::Right);
    *crOut = cr;
    return surface;
}

void writePng(cairo_surface_t* surface, const std::string& path)
{
    TempFile temp(path);
    int fd = temp.fd();
    const cairo_status_t status = cairo_surface_write_to_png_stream(surface, writeToFd, &fd);
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS)
        throw HostError("cannot write '" + path + "': " + cairo_status_to_string(status));
    temp.commit();
    // Drop cairo's and fontconfig's process-wide caches, so leak checkers
    // see only what the tool itself still holds.
    cairo_debug_reset_static_data();
    FcFini();
}

// The frequencies the report names: 1 kHz, where a level is read, and
// 15 kHz, where a smoothing filter shows first.
constexpr double kReportReferenceHz = 1000.0;
constexpr double kReportHighHz = 15000.0;

int runResponse(const AnalyzeOptions& o, const std::vector<double>& rates)
{
    std::vector<ResponseCurve> curves;
    NonFinite nonFinite;
    Heading heading;
    for (double rate : rates) {
        auto plugin = loadForAnalysis(o, rate);
        if (curves.empty()) heading = headingOf(*plugin);
        plugin->resume();
        curves.push_back(measureResponse(*plugin, o.level, nonFinite));
        plugin->suspend();
    }
    refuseNonFinite(o, nonFinite);

    double lo = 0.0, hi = 0.0;
    for (const auto& c : curves)
        for (const auto& p : c.points) {
            lo = std::min(lo, p.second);
            hi = std::max(hi, p.second);
        }
    // Ticks every 3 dB on a span of at least 12, every 6 beyond 36 dB.
    const double span = hi - lo;
    const double step = span > 36.0 ? 6.0 : span > 18.0 ? 3.0 : 1.5;
    const double ymin = std::max(-120.0, std::floor((lo - step / 2) / step) * step);
    const double ymax = std::min(48.0, std::max(ymin + 8 * step, std::ceil((hi + step / 2) / step) * step));
    constexpr int kWidth = 1600, kHeight = 760;
    cairo_t* cr = nullptr;
    cairo_surface_t* surface = startPage(kWidth, kHeight, heading, o, "", &cr);
    const Axes axes{110, 150, 1450, 500, kResponseLowHz, kResponseHighHz, ymin, ymax, true};
    drawResponse(cr, axes, curves, o.level, step);
    cairo_destroy(cr);
    writePng(surface, o.output);

    std::FILE* report = reportStream();
    std::fprintf(report, "wrote %s: frequency response 20 Hz .. 20 kHz, %g dBFS sines\n", o.output.c_str(), o.level);
    for (const auto& c : curves) {
        const double ref = c.gainAt(kReportReferenceHz);
        const double high = c.gainAt(kReportHighHz);
        std::fprintf(report, "%g Hz: %s dB at 1 kHz", c.rate, fmt("%.2f", ref).c_str());
        if (!std::isnan(high)) std::fprintf(report, ", %s dB at 15 kHz re 1 kHz", fmt("%.2f", high - ref).c_str());
        std::fprintf(report, "\n");
    }
    return 0;
}

} // namespace

int runAnalyze(const AnalyzeOptions& o)
{
    const std::string ext = o.output.size() >= 4 ? o.output.substr(o.output.size() - 4) : "";
    if (ext != ".png" && ext != ".PNG") throw HostError("cannot write '" + o.output + "': analyze writes PNG (.png)");
    const std::vector<double> rates = o.rates.empty() ? std::vector<double>{kDefaultAnalyzeRate} : o.rates;
    if (o.response) return runResponse(o, rates);
    if (rates.size() > 1)
        throw UsageError("--rate is given " + std::to_string(rates.size()) +
                         " times; several rates are drawn on one plot only with --response");
    const double rate = rates.front();

    auto plugin = loadForAnalysis(o, rate);
    const Heading heading = headingOf(*plugin);
    NonFinite nonFinite;
    plugin->resume();
    const auto transfer = measureTransfer(*plugin, nonFinite);
    plugin->suspend();
    plugin->resume();
    const Spectrum spectrum = measureSpectrum(*plugin, o.level, nonFinite);
    plugin->suspend();
    plugin.reset();
    refuseNonFinite(o, nonFinite);
    if (spectrum.fundamentalDb < kFundamentalFloorDb)
        throw HostError("no fundamental in the output of '" + o.plugin + "': the 1 kHz sine at " + fmt("%g", o.level) +
                        " dBFS comes out " +
                        (spectrum.fundamentalDb <= -400.0 ? std::string("as silence")
                                                          : "at " + fmt("%.1f", spectrum.fundamentalDb) + " dBFS") +
                        ", below the " + fmt("%g", kFundamentalFloorDb) +
                        " dBFS floor; no THD to show, nothing drawn");

    constexpr int kWidth = 1600, kHeight = 760;
    cairo_t* cr = nullptr;
    cairo_surface_t* surface = startPage(kWidth, kHeight, heading, o, fmt("%g Hz", rate), &cr);

    double lo = 0.0, hi = 0.0;
    for (const auto& p : transfer) {
        lo = std::min({lo, p.rmsDb, p.peakDb});
        hi = std::max({hi, p.rmsDb, p.peakDb});
    }
    const double ymin = std::max(-96.0, std::min(-60.0, std::floor((lo + 0.05) / 6.0) * 6.0));
    const double ymax = std::min(48.0, std::max(12.0, std::ceil((hi - 0.05) / 6.0) * 6.0));
    const Axes transferAxes{110, 150, 620, 500, -60, 12, ymin, ymax, false};
    drawTransfer(cr, transferAxes, transfer);

    double floorDb = 0.0;
    for (std::size_t i = 0; i < spectrum.freq.size(); ++i)
        if (spectrum.freq[i] >= 20.0 && spectrum.freq[i] <= 20000.0) floorDb = std::min(floorDb, spectrum.db[i]);
    const double specMin = std::clamp(std::floor(floorDb / 20.0) * 20.0, -200.0, -100.0);
    const Axes spectrumAxes{900, 150, 660, 500, 20, std::min(20000.0, rate / 2), specMin, 10, true};
    drawSpectrum(cr, spectrumAxes, spectrum, o.level);
    cairo_destroy(cr);
    writePng(surface, o.output);
    std::fprintf(reportStream(), "wrote %s: transfer -60..+12 dBFS, THD %s at %g dBFS\n", o.output.c_str(),
                 thdText(spectrum).c_str(), o.level);
    return 0;
}

} // namespace vst2host
