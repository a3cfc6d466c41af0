// `analyze`: pictures of what a plug-in does to steady tones, drawn for a
// person to look at: the static transfer curve (output level against input
// level for a 1 kHz sine) and the harmonic spectrum of one 1 kHz sine; or,
// with --response, the gain at each frequency (stepped sines), one curve for
// each sample rate asked for.
#include <cairo.h>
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
#include "analyze/measure.h"
#include "analyze/plot.h"
#include "host/parameters.h"
#include "io/file_io.h"
#include "io/streams.h"

namespace vst2host {
namespace {

using namespace analysis;

// Painting order matters: the frame first, then the reference lines and curves clipped to the
// plot, then the legend on top once the clip is lifted.
void drawTransfer(cairo_t* cr, const Axes& a, const std::vector<TransferPoint>& points)
{
    std::vector<double> ticks;
    for (int v = -60; v <= 12; v += 6)
        ticks.push_back(v);
    std::vector<std::string> xl;
    for (double v : ticks)
        xl.push_back(fmt("%g", v));
    std::vector<double> yticks;
    // The 1e-9 keeps the top tick if the repeated addition lands a hair above ymax.
    for (double v = a.ymin; v <= a.ymax + 1e-9; v += 6)
        yticks.push_back(v);
    const TransferPoint* zero = nullptr;
    // The exact comparison with 0.0 holds because measureTransfer makes inDb from whole-number
    // levels. Without such a point the subtitle leaves out its figures.
    for (const auto& p : points)
        if (p.inDb == 0.0) zero = &p;
    const std::string sub = zero ? "1 kHz sine, steady state; at 0 dBFS in: " + fmt("%.2f", zero->rmsDb) +
                                       " dBFS RMS, " + fmt("%.2f", zero->peakDb) + " dBFS peak out"
                                 : std::string("1 kHz sine, steady state");
    drawFrame(cr, a, ticks, {}, yticks, xl, "Static transfer curve", sub, "Input level (dBFS, sine peak)",
              "Output level (dBFS)");

    cairo_save(cr);
    // Anything beyond the axes is cut off here instead of running over the labels; cairo_restore
    // ends the clip before the legend is drawn.
    cairo_rectangle(cr, a.x, a.y, a.w, a.h);
    cairo_clip(cr);
    // Unity and full-scale references.
    const double dash[] = {6.0, 5.0};
    cairo_set_dash(cr, dash, 2, 0);
    cairo_set_line_width(cr, 1.2);
    setColor(cr, 0x8a8a96);
    // Both axes are in dBFS, so joining (xmin, xmin) to (xmax, xmax) marks output equal to input.
    cairo_move_to(cr, a.px(a.xmin), a.py(a.xmin));
    cairo_line_to(cr, a.px(a.xmax), a.py(a.xmax));
    cairo_stroke(cr);
    setColor(cr, 0xc0392b, 0.5);
    cairo_move_to(cr, a.x, a.py(0.0));
    cairo_line_to(cr, a.x + a.w, a.py(0.0));
    cairo_stroke(cr);
    // The dash is part of the drawing state and would carry over to the curves if it were not
    // cleared.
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
    // The peak goes down first and the wider RMS line over it. For an undistorted sine the two
    // coincide, and the 2.8 line then hides the 1.8 one.
    curve(0xe67e22, 1.8, true);
    curve(0x1f5fa8, 2.8, false);
    cairo_restore(cr);

    // Legend, bottom right: the one corner a level curve never visits (loud
    // inputs come out loud, quiet ones quiet).
    // The RMS is read against a sine (AES17): a full-scale sine reads 0 dBFS,
    // so a squarer, clipped wave reads above its own peak.
    const double lx = a.x + a.w - 300, ly = a.y + a.h - 58;
    // Nearly opaque white, so grid lines under the legend fade and its text stays readable.
    setColor(cr, 0xffffff, 0.9);
    cairo_rectangle(cr, lx - 8, ly - 12, 300, 70);
    cairo_fill(cr);
    struct Item {
        unsigned color;
        double width;
        bool dashed;
        const char* name;
    } items[] = {{0x1f5fa8, 2.8, false, "output RMS re sine (AES17), may top peak"},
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

// Levels in s.db are relative to the fundamental, which therefore sits at 0 dB whatever levelDb
// is; levelDb serves only the subtitle.
void drawSpectrum(cairo_t* cr, const Axes& a, const Spectrum& s, double levelDb)
{
    std::vector<double> ticks = {20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000};
    // Ticks past the right edge go: at a 22050 Hz rate xmax is 11025, so 10000 stays and 20000 is
    // dropped. The factor 1.0001 forgives rounding at the edge itself.
    ticks.erase(std::remove_if(ticks.begin(), ticks.end(), [&](double f) { return f > a.xmax * 1.0001; }), ticks.end());
    std::vector<std::string> xl;
    for (double f : ticks)
        xl.push_back(hzLabel(f));
    std::vector<double> minor;
    // Unlabelled grid lines at 2 to 9 times each power of ten, kept where they fall inside the
    // axis: decade 10 gives 20 to 90, decade 10000 at most 20000.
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
        // The right edge maps to column a.w itself, which is why colMax has one entry more than
        // the width: 661 for a plot 660 wide. The clamp keeps rounding in px from indexing outside
        // it.
        const auto col = static_cast<std::size_t>(std::clamp(a.px(s.freq[i]) - a.x, 0.0, a.w));
        colMax[col] = std::max(colMax[col], s.db[i]);
    }
    cairo_new_path(cr);
    bool started = false;
    double lastX = a.x;
    for (std::size_t c = 0; c < colMax.size(); ++c) {
        // A column that no bin fell into still holds -1e9 and is skipped, so the line bridges it.
        // This is normal at the low end: at 48 kHz the bins lie about 0.73 Hz apart, which near 20
        // Hz is some three columns on the log axis.
        if (colMax[c] < -1e8) continue;
        const double x = a.x + static_cast<double>(c), y = a.py(colMax[c]);
        // The path starts on the bottom edge so that the area under the curve can be filled.
        if (!started)
            cairo_move_to(cr, x, a.y + a.h), cairo_line_to(cr, x, y);
        else
            cairo_line_to(cr, x, y);
        started = true;
        lastX = x;
    }
    if (started) {
        // The outline is copied before the closing edges are added, so the later stroke does not
        // run down the right side and along the bottom. cairo_fill consumes the current path,
        // hence the append; the copy is ours to destroy.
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
    // Works on a copy because s.db must stay in frequency order. nth_element puts only the middle
    // value in its place, which is all the median needs and cheaper than a full sort.
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<long>(sorted.size() / 2), sorted.end());
    const double median = sorted.empty() ? a.ymin : sorted[sorted.size() / 2];
    double lastLabel = -1e9;
    for (std::size_t i = 0; i < s.harmonics.size(); ++i) {
        const auto [f, db] = s.harmonics[i];
        // The harmonics are stored in rising order, so the first one past the edge ends the loop.
        if (f > a.xmax) break;
        // A harmonic within 3 dB of the bottom, or below it, gets a smaller, faint dot and no
        // label: with ymin at -120, one at -118 is drawn that way.
        const bool visible = db > a.ymin + 3;
        const double x = a.px(f), y = a.py(db);
        setColor(cr, 0xc0392b, visible ? 1.0 : 0.35);
        cairo_arc(cr, x, y, visible ? 4.0 : 2.5, 0, 2 * M_PI);
        cairo_fill(cr);
        // A label needs 12 dB over the median and more than 26 pixels from the last label drawn.
        // lastLabel moves only when a label is written, so an unlabelled marker does not block its
        // neighbour.
        if (visible && db > median + 12 && x - lastLabel > 26) {
            lastLabel = x;
            setColor(cr, 0x8e2b20);
            // The list begins with the second harmonic, so entry 0 is H2.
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
    // Seven colours, reused in turn: an eighth curve takes the first again. The legend below uses
    // the same index, so line and name agree.
    static constexpr unsigned kColors[] = {0x1f5fa8, 0xe67e22, 0x27ae60, 0xc0392b, 0x8e44ad, 0x16a085, 0x7f8c8d};
    cairo_save(cr);
    cairo_rectangle(cr, a.x, a.y, a.w, a.h);
    cairo_clip(cr);
    const double dash[] = {6.0, 5.0};
    cairo_set_dash(cr, dash, 2, 0);
    cairo_set_line_width(cr, 1.2);
    setColor(cr, 0x8a8a96);
    // The dashed line marks 0 dB, where output equals input.
    cairo_move_to(cr, a.x, a.py(0.0));
    cairo_line_to(cr, a.x + a.w, a.py(0.0));
    cairo_stroke(cr);
    cairo_set_dash(cr, nullptr, 0, 0);
    for (std::size_t k = 0; k < curves.size(); ++k) {
        setColor(cr, kColors[k % std::size(kColors)]);
        cairo_set_line_width(cr, 2.4);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        bool first = true;
        // measureResponse stops at a fraction of the sample rate, so curves of low rates may end
        // before the right edge.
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
    // The box grows by 20 pixels a curve and always ends 4 above the bottom axis: for three curves
    // ly is 56 above it and the box runs from 12 over ly to 52 below. The size arithmetic needs at
    // least one curve, which runAnalyze guarantees by filling in the default rate.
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

// Shows at most eight parameters as "name: value label", then how many were left out: 11
// parameters end in "(+3 more)".
std::string settingsLine(Plugin& plugin)
{
    std::string line;
    const int n = std::min(plugin.numParams(), 8);
    for (int i = 0; i < n; ++i) {
        std::string display = plugin.text(vst2::effGetParamDisplay, i);
        const std::string label = plugin.text(vst2::effGetParamLabel, i);
        // For a text of nothing but spaces find_first_not_of returns npos, and the erase then
        // empties the string.
        display.erase(0, display.find_first_not_of(' '));
        if (!label.empty() && label.size() < 12) display += " " + label;
        line += (i ? "   " : "") + plugin.text(vst2::effGetParamName, i) + ": " + display;
    }
    if (plugin.numParams() > n) line += "   (+" + std::to_string(plugin.numParams() - n) + " more)";
    // 217 characters and three dots make 220, so a cut line is no longer than the longest uncut
    // one.
    return line.size() > 220 ? line.substr(0, 217) + "..." : line;
}

} // namespace

namespace {

// Loads an instance set up as every measurement of a run wants it.
std::unique_ptr<Plugin> loadForAnalysis(const AnalyzeOptions& o, double rate)
{
    // The plug-in comes back configured but not resumed; callers put each measurement between
    // their own resume and suspend. Parameters are applied last, once rate and block size are set.
    auto plugin = Plugin::load(o.plugin);
    if (plugin->numOutputs() < 1) throw HostError("'" + o.plugin + "' has no audio outputs");
    plugin->configure(rate, kBlock);
    plugin->setPrecision(false);
    applyParameters(*plugin, o.params);
    return plugin;
}

// Called when measuring is over but before a page is started, so a bad run throws without touching
// the output file. The counts cover every measurement that shared this tally.
void refuseNonFinite(const AnalyzeOptions& o, const NonFinite& nonFinite)
{
    if (nonFinite.count > 0)
        throw HostError("the output of '" + o.plugin + "' is not finite: " + std::to_string(nonFinite.count) + " of " +
                        std::to_string(nonFinite.measured) + " samples are NaN or infinite (the first with a " +
                        fmt("%g", nonFinite.firstLevelDb) + " dBFS sine in); nothing drawn");
}

// What the page says of the plug-in, read before it runs.
struct Heading {
    // Held as strings of its own, so the page can be drawn after the plug-in is gone.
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
    // The caller gets two things to release: the context through crOut, which it destroys after
    // drawing, and the returned surface, which it hands to writePng.
    const std::string& title = heading.title;
    const std::string& vendor = heading.vendor;
    const std::string& settings = heading.settings;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cr = cairo_create(surface);
    setColor(cr, 0xffffff);
    // A new image surface starts out as zeros, which is black in RGB24, so the page has to be
    // painted white.
    cairo_paint(cr);
    setColor(cr, 0x1c1c22);
    // A plug-in that reports no name is shown by the path it was loaded from.
    const std::string name = title.empty() ? o.plugin : title;
    text(cr, 40, 44, name + (vendor.empty() ? "" : "  \xe2\x80\x94  " + vendor), 24, Align::Left, true);
    setColor(cr, 0x5a5a66);
    text(cr, 40, 70, settings.empty() ? std::string("no parameters") : settings, 13, Align::Left);
    if (!rateText.empty()) text(cr, width - 40, 44, rateText, 14, Align::Right);
    *crOut = cr;
    return surface;
}

// Takes over the surface and destroys it. The caller must have destroyed its context already,
// since cairo's static data may be reset only when no cairo object is in use.
void writePng(cairo_surface_t* surface, const std::string& path)
{
    TempFile temp(path);
    int fd = temp.fd();
    const cairo_status_t status = cairo_surface_write_to_png_stream(surface, writeToFd, &fd);
    // Released before the status is looked at, so the throwing path does not leak it.
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS)
        throw HostError("cannot write '" + path + "': " + cairo_status_to_string(status));
    // Reached only after a complete write; a failed one throws above and is never committed.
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

// Measures every rate first and only then scales and draws, since the vertical axis must fit all
// curves together.
int runResponse(const AnalyzeOptions& o, const std::vector<double>& rates)
{
    std::vector<ResponseCurve> curves;
    NonFinite nonFinite;
    Heading heading;
    for (double rate : rates) {
        // Each rate gets its own instance, destroyed at the end of the pass, so no state carries
        // over from one curve to the next.
        auto plugin = loadForAnalysis(o, rate);
        // True only in the first pass; the names and settings are read there before the plug-in is
        // resumed.
        if (curves.empty()) heading = headingOf(*plugin);
        plugin->resume();
        curves.push_back(measureResponse(*plugin, o.level, nonFinite));
        plugin->suspend();
    }
    refuseNonFinite(o, nonFinite);

    // Starting both at zero keeps the 0 dB line in the picture even when every gain lies to one
    // side of it.
    double lo = 0.0, hi = 0.0;
    for (const auto& c : curves)
        for (const auto& p : c.points) {
            lo = std::min(lo, p.second);
            hi = std::max(hi, p.second);
        }
    // Ticks every 3 dB on a span of at least 12, every 6 beyond 36 dB.
    const double span = hi - lo;
    // A span over 36 dB gets 6 dB ticks, over 18 gets 3, anything less 1.5. The limits then move
    // out by half a step and on to a tick: gains from -20 to 0 give step 3, ymin -24 and ymax 3. A
    // flat 0 dB curve gives -1.5 to 10.5, because the axis spans at least eight steps unless the
    // cap of 48 cuts it.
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
        // The 15 kHz figure is a difference: -1.00 dB at 1 kHz and -4.50 at 15 kHz print as -3.50.
        // When gainAt yields NaN there, that part of the line is left out.
        if (!std::isnan(high)) std::fprintf(report, ", %s dB at 15 kHz re 1 kHz", fmt("%.2f", high - ref).c_str());
        std::fprintf(report, "\n");
    }
    return 0;
}

} // namespace

int runAnalyze(const AnalyzeOptions& o)
{
    const std::string ext = o.output.size() >= 4 ? o.output.substr(o.output.size() - 4) : "";
    // Checked before the plug-in is loaded, so a wrong name costs no measuring time. Only the two
    // spellings pass; ".Png" or a name under four characters is refused.
    if (ext != ".png" && ext != ".PNG") throw HostError("cannot write '" + o.output + "': analyze writes PNG (.png)");
    const std::vector<double> rates = o.rates.empty() ? std::vector<double>{kDefaultAnalyzeRate} : o.rates;
    if (o.response) return runResponse(o, rates);
    // Comes after the response branch, where several rates are allowed; from here on exactly one
    // is left.
    if (rates.size() > 1)
        throw UsageError("--rate is given " + std::to_string(rates.size()) +
                         " times; several rates are drawn on one plot only with --response");
    const double rate = rates.front();

    auto plugin = loadForAnalysis(o, rate);
    const Heading heading = headingOf(*plugin);
    NonFinite nonFinite;
    plugin->resume();
    const auto transfer = measureTransfer(*plugin, nonFinite);
    // Suspending and resuming between the two measurements gives the spectrum its own start
    // instead of following straight on from the loud end of the level sweep.
    plugin->suspend();
    plugin->resume();
    const Spectrum spectrum = measureSpectrum(*plugin, o.level, nonFinite);
    plugin->suspend();
    // Nothing below needs the plug-in: heading, transfer points and spectrum are all held
    // separately.
    plugin.reset();
    refuseNonFinite(o, nonFinite);
    // Harmonics and THD are ratios to the fundamental, so without a real one they would only
    // compare noise with noise. At -400 dBFS or lower the message says silence instead of a
    // number.
    if (spectrum.fundamentalDb < kFundamentalFloorDb)
        throw HostError("no fundamental in the output of '" + o.plugin + "': the 1 kHz sine at " + fmt("%g", o.level) +
                        " dBFS comes out " +
                        (spectrum.fundamentalDb <= -400.0 ? std::string("as silence")
                                                          : "at " + fmt("%.1f", spectrum.fundamentalDb) + " dBFS") +
                        ", below the " + fmt("%g", kFundamentalFloorDb) + " dBFS floor; no THD to show, nothing drawn");

    constexpr int kWidth = 1600, kHeight = 760;
    cairo_t* cr = nullptr;
    cairo_surface_t* surface = startPage(kWidth, kHeight, heading, o, fmt("%g Hz", rate), &cr);

    double lo = 0.0, hi = 0.0;
    for (const auto& p : transfer) {
        lo = std::min({lo, p.rmsDb, p.peakDb});
        hi = std::max({hi, p.rmsDb, p.peakDb});
    }
    // Rounds down to a multiple of 6 between -96 and -60: a lowest level of -73.2 gives -78. The
    // 0.05 absorbs small measuring error, so -60.03 still gives -60 and not -66.
    const double ymin = std::max(-96.0, std::min(-60.0, std::floor((lo + 0.05) / 6.0) * 6.0));
    // The same upwards, between 12 and 48: a highest level of 12.03 stays at 12, 12.1 goes to 18.
    const double ymax = std::min(48.0, std::max(12.0, std::ceil((hi - 0.05) / 6.0) * 6.0));
    const Axes transferAxes{110, 150, 620, 500, -60, 12, ymin, ymax, false};
    drawTransfer(cr, transferAxes, transfer);

    // Only bins from 20 Hz to 20 kHz set the floor, so very deep values outside the drawn band
    // cannot stretch the scale.
    double floorDb = 0.0;
    for (std::size_t i = 0; i < spectrum.freq.size(); ++i)
        if (spectrum.freq[i] >= 20.0 && spectrum.freq[i] <= 20000.0) floorDb = std::min(floorDb, spectrum.db[i]);
    // Rounds down to a multiple of 20 and holds it between -200 and -100: a floor of -133 gives
    // -140.
    const double specMin = std::clamp(std::floor(floorDb / 20.0) * 20.0, -200.0, -100.0);
    // The right edge is half the sample rate when that is under 20 kHz, as 16000 at 32 kHz. The
    // top of 10 leaves room above the fundamental for its label.
    const Axes spectrumAxes{900, 150, 660, 500, 20, std::min(20000.0, rate / 2), specMin, 10, true};
    drawSpectrum(cr, spectrumAxes, spectrum, o.level);
    cairo_destroy(cr);
    writePng(surface, o.output);
    std::fprintf(reportStream(), "wrote %s: transfer -60..+12 dBFS, THD %s at %g dBFS\n", o.output.c_str(),
                 thdText(spectrum).c_str(), o.level);
    return 0;
}

} // namespace vst2host
