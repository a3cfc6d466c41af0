// `bench`: how long a plug-in takes per frame. Every repetition runs the same
// fixed-seed signal; with --vs the two plug-ins share one process and take
// turns (A, B, A, B, ...), so drift in clock speed or machine load hits both
// alike and their ratio stays meaningful.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/options.h"
#include "host/parameters.h"
#include "host/plugin_host.h"
#include "io/streams.h"

namespace vst2host {
namespace {

// A music-like test signal: a few drifting partials with a slow tremolo over
// a bed of gently low-passed noise, about -12 dBFS peak. Its own generator
// (never rand(), which a plug-in may rely on) with a fixed seed, so runs are
// comparable from one day to the next.
std::vector<std::vector<double>> makeSignal(int channels, long frames, double rate)
{
    // One generator state runs on through all channels, so each gets different noise. The seed
    // must not be zero, because xorshift would then return zero for ever.
    uint64_t x = 0x9e3779b97f4a7c15ull;
    auto noise = [&x]() {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        // The top 53 bits fit a double exactly; scaling by 2/2^53 and subtracting 1 maps them to
        // -1 up to, but not including, 1.
        return static_cast<double>(x >> 11) * (2.0 / 9007199254740992.0) - 1.0;
    };
    const double partials[] = {110.0, 220.5, 331.0, 587.3, 880.0, 1318.5, 2637.0};
    std::vector<std::vector<double>> signal(static_cast<std::size_t>(std::max(channels, 1)),
                                            std::vector<double>(static_cast<std::size_t>(frames)));
    for (std::size_t c = 0; c < signal.size(); ++c) {
        double lp = 0.0;
        for (long i = 0; i < frames; ++i) {
            const double t = i / rate;
            double v = 0.0;
            // Each channel is detuned by another 0.2 % (110 Hz becomes 110.22 Hz on channel 1), so
            // the channels are not copies. The phase offset k keeps the partials from all starting
            // at zero.
            for (int k = 0; k < 7; ++k)
                v += std::sin(2.0 * M_PI * partials[k] * (1.0 + 0.002 * static_cast<double>(c)) * t + k) / (k + 2);
            v *= 0.5 + 0.5 * std::sin(2.0 * M_PI * 0.7 * t);
            // One-pole low-pass: lp moves a fifth of the way to the new noise value, so a steady 1
            // would give 0.2, 0.36, 0.488.
            lp += 0.2 * (noise() - lp);
            signal[c][static_cast<std::size_t>(i)] = 0.12 * v + 0.08 * lp;
        }
    }
    return signal;
}

// One plug-in under test with its buffers and timings. Inputs hold the whole signal, outputs just
// one block that every call overwrites, and only the pair matching the chosen precision is filled.
// `seconds` gets one entry per timed repetition; the warm-up is not in it.
struct Subject {
    std::unique_ptr<Plugin> plugin;
    std::string name;
    std::vector<std::vector<float>> inF, outF;
    std::vector<std::vector<double>> inD, outD;
    std::vector<double> seconds;
};

// Runs the whole signal through the plug-in once and returns the wall time in seconds. `in` needs
// at least one channel and must be refilled before the next pass, as its const is cast away for
// the plug-in. Each output buffer must hold `block` samples.
template <typename T>
double timedPass(Plugin& plugin, const std::vector<std::vector<T>>& in, std::vector<std::vector<T>>& out, int block)
{
    const long frames = static_cast<long>(in[0].size());
    std::vector<T*> inPtrs(static_cast<std::size_t>(std::max(plugin.numInputs(), 1)));
    std::vector<T*> outPtrs(out.size());
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    for (long pos = 0; pos < frames; pos += block) {
        // The last block may be short: 96000 frames in blocks of 512 make 187 full ones and one of
        // 256.
        const int n = static_cast<int>(std::min<long>(block, frames - pos));
        // The plug-in may overwrite its inputs; each pass still starts from
        // the same signal because the inputs are re-pointed, not reused.
        for (std::size_t c = 0; c < inPtrs.size(); ++c)
            inPtrs[c] = const_cast<T*>(in[std::min(c, in.size() - 1)].data()) + pos;
        for (std::size_t c = 0; c < outPtrs.size(); ++c)
            outPtrs[c] = out[c].data();
        // The outputs were counted before resume; a plug-in that changed
        // them since would write past the pointers it is given.
        if (static_cast<std::size_t>(plugin.numOutputs()) != outPtrs.size())
            throw HostError("'" + plugin.path() + "' changed its outputs from " + std::to_string(outPtrs.size()) +
                            " to " + std::to_string(plugin.numOutputs()) + " after it was set up");
        plugin.process(inPtrs.data(), outPtrs.data(), n);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Refills the input in the chosen precision, then returns the time of one pass. The float branch
// writes into s.inF by index, so runBench must have sized it like `master`; the double branch gets
// its size from the assignment.
double pass(Subject& s, int block, bool wide, const std::vector<std::vector<double>>& master)
{
    // Fresh copies of the signal for every pass, outside the timed region.
    if (wide) {
        s.inD = master;
        return timedPass(*s.plugin, s.inD, s.outD, block);
    }
    for (std::size_t c = 0; c < master.size(); ++c)
        for (std::size_t i = 0; i < master[c].size(); ++i)
            s.inF[c][i] = static_cast<float>(master[c][i]);
    return timedPass(*s.plugin, s.inF, s.outF, block);
}

// Quantile with linear interpolation between neighbours: for {1, 2, 3, 4} and q = 0.25, pos is
// 0.75 and the result 1.75. `v` is taken by value so that sorting leaves the caller's run order
// alone, and it must not be empty, since size() - 1 would wrap.
double quantile(std::vector<double> v, double q)
{
    std::sort(v.begin(), v.end());
    const double pos = q * static_cast<double>(v.size() - 1);
    const auto lo = static_cast<std::size_t>(std::floor(pos));
    const auto hi = std::min(lo + 1, v.size() - 1);
    return v[lo] + (v[hi] - v[lo]) * (pos - static_cast<double>(lo));
}

void report(const Subject& s, const char* tag, long frames, double rate)
{
    const double median = quantile(s.seconds, 0.5);
    const double q1 = quantile(s.seconds, 0.25), q3 = quantile(s.seconds, 0.75);
    const double lo = quantile(s.seconds, 0.0), hi = quantile(s.seconds, 1.0);
    // With 96000 frames at 48 kHz and a median of 0.01 s the report shows 104.17 ns/frame, 200.0x
    // real time and 0.500 % of one core.
    const double ns = 1e9 / static_cast<double>(frames);
    const double audio = static_cast<double>(frames) / rate;
    std::fprintf(reportStream(), "%s %s\n", tag, s.name.c_str());
    std::fprintf(reportStream(), "    %.2f ns/frame median (IQR %.2f..%.2f, min %.2f, max %.2f) over %zu runs\n",
                 median * ns, q1 * ns, q3 * ns, lo * ns, hi * ns, s.seconds.size());
    // Speed is the inverse of time, so the slowest run gives the lower end of the range.
    std::fprintf(reportStream(), "    %.1fx real time (%.1f..%.1f), %.3f %% of one core\n", audio / median, audio / hi,
                 audio / lo, 100.0 * median / audio);
}

} // namespace

CLI::App* addBenchCommand(CLI::App& app, BenchOptions& o)
{
    auto* command = app.add_subcommand("bench", "Time a plug-in (or two, interleaved)");
    command->add_option("plugin", o.plugin, "Plug-in library (.so)")->required();
    command->add_option("--vs", o.other, "Second plug-in to compare against");
    command->add_option("--rate", o.rate, "Sample rate")->transform(sampleRate(1000.0, 1536000.0));
    // At least 1, or the loop in timedPass would never advance.
    command->add_option("--block", o.block, "Host block size in frames")->check(inRange(1, 1 << 20));
    command->add_option("--seconds", o.seconds, "Audio per repetition")->check(inRange(0.01, 3600.0));
    command->add_option("--precision", o.precision, "32 or 64")->check(CLI::IsMember({32, 64}));
    // At least 1, because quantile needs a timing to work on.
    command->add_option("--repetitions", o.repetitions, "Timed runs per plug-in")->check(inRange(1, 10000));
    command->add_flag("--flush-denormals", o.flushDenormals, "Run the plug-ins with FTZ and DAZ on");
    return command;
}

int runBench(const BenchOptions& o)
{
    const bool wide = o.precision == 64;
    const long frames = std::max(1L, std::lround(o.seconds * o.rate));
    std::vector<Subject> subjects;
    std::vector<std::string> paths = {o.plugin};
    if (!o.other.empty()) paths.push_back(o.other);
    int channels = 1;
    for (const auto& path : paths) {
        Subject s;
        s.plugin = Plugin::load(path);
        if (s.plugin->numOutputs() < 1) throw HostError("'" + path + "' has no audio outputs");
        if (wide && !s.plugin->canDoublePrecision())
            throw HostError("'" + path + "' cannot process 64-bit audio (no effFlagsCanDoubleReplacing)");
        const std::string name = s.plugin->text(vst2::effGetEffectName);
        s.name = (name.empty() ? path : name + " (" + path + ")");
        // The signal is as wide as the plug-in with the most inputs, so both read the same master.
        channels = std::max(channels, s.plugin->numInputs());
        subjects.push_back(std::move(s));
    }
    const auto master = makeSignal(channels, frames, o.rate);
    for (Subject& s : subjects) {
        const std::size_t outs = static_cast<std::size_t>(s.plugin->numOutputs());
        const std::size_t n = static_cast<std::size_t>(frames);
        if (wide)
            s.outD.assign(outs, std::vector<double>(static_cast<std::size_t>(o.block)));
        else {
            s.inF.assign(master.size(), std::vector<float>(n));
            s.outF.assign(outs, std::vector<float>(static_cast<std::size_t>(o.block)));
        }
        // Rate, block size, precision and the denormal mode are all set before resume, and each
        // plug-in is warmed up before any timing starts.
        s.plugin->configure(o.rate, o.block);
        s.plugin->setPrecision(wide);
        s.plugin->setFlushDenormals(o.flushDenormals);
        s.plugin->resume();
        pass(s, o.block, wide, master); // warm-up: caches, lazy tables, page faults
    }
    for (int r = 0; r < o.repetitions; ++r)
        for (Subject& s : subjects)
            s.seconds.push_back(pass(s, o.block, wide, master));
    for (Subject& s : subjects)
        s.plugin->suspend();

    std::fprintf(reportStream(), "bench: %.2f s of audio at %g Hz, block %d, %d-bit%s, %d runs each%s\n",
                 frames / o.rate, o.rate, o.block, o.precision, o.flushDenormals ? ", FTZ/DAZ" : "", o.repetitions,
                 subjects.size() > 1 ? ", interleaved A/B" : "");
    report(subjects[0], subjects.size() > 1 ? "A:" : "plug-in:", frames, o.rate);
    if (subjects.size() > 1) {
        report(subjects[1], "B:", frames, o.rate);
        // Medians rather than means, so one disturbed run hardly moves the ratio: 0.010 s against
        // 0.012 s gives 1.200.
        const double a = quantile(subjects[0].seconds, 0.5), b = quantile(subjects[1].seconds, 0.5);
        std::fprintf(reportStream(), "ratio B/A: %.3f (B takes %.3fx the time of A)\n", b / a, b / a);
    }
    return 0;
}

} // namespace vst2host
