// The checks of `vst2host validate`. Each runs in a child process of its own
// (see cmd_validate.cpp), so it may crash, leak or hang without taking the
// battery down; it reports progress with stage() and returns one Outcome.
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "alloc_counter.h"
#include "validate_support.h"

namespace vst2host::validate {

std::string format(const char* fmt, ...)
{
    char buffer[1024];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    return buffer;
}

std::string Scan::describe() const
{
    return format("%lld NaN, %lld infinite, %lld subnormal of %lld samples, peak %.3g", nans, infs, subnormals,
                  samples, peak);
}

template <typename T>
Buffers<T>::Buffers(int inputs, int outputs, int n) : frames(n)
{
    const int size = std::max(n, 1);
    in.assign(static_cast<std::size_t>(std::max(inputs, 2)), std::vector<T>(static_cast<std::size_t>(size), T(0)));
    out.assign(static_cast<std::size_t>(std::max(outputs, 2)), std::vector<T>(static_cast<std::size_t>(size), T(0)));
    for (auto& c : in) inPtr.push_back(c.data());
    for (auto& c : out) outPtr.push_back(c.data());
}
template struct Buffers<float>;
template struct Buffers<double>;

std::unique_ptr<Plugin> openRunning(const std::string& path, double rate, int block, bool doublePrecision)
{
    auto plugin = Plugin::load(path);
    plugin->configure(rate, block);
    plugin->setPrecision(doublePrecision);
    plugin->resume();
    return plugin;
}

void reconfigure(Plugin& plugin, double rate, int block, bool doublePrecision)
{
    plugin.suspend();
    plugin.configure(rate, block);
    plugin.setPrecision(doublePrecision);
    plugin.resume();
}

template <typename T>
void processBlock(Plugin& plugin, Buffers<T>& b, int frames)
{
    plugin.process(b.inPtr.data(), b.outPtr.data(), frames);
}
template void processBlock<float>(Plugin&, Buffers<float>&, int);
template void processBlock<double>(Plugin&, Buffers<double>&, int);

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

template <typename T>
void fillNoise(Buffers<T>& b, Noise& noise, int frames, double scale)
{
    for (auto& c : b.in)
        for (int i = 0; i < frames; ++i) c[static_cast<std::size_t>(i)] = static_cast<T>(noise.uniform() * scale);
}

template <typename T>
void fillConstant(Buffers<T>& b, int frames, T value)
{
    for (auto& c : b.in) std::fill(c.begin(), c.begin() + frames, value);
}

template <typename T>
void scanOutputs(Scan& scan, const Buffers<T>& b, int outputs, int frames)
{
    for (int c = 0; c < outputs; ++c) scan.add(b.out[static_cast<std::size_t>(c)].data(), frames);
}

// Records every output sample of a run, for comparing runs.
template <typename T>
void append(std::vector<double>& into, const Buffers<T>& b, int outputs, int frames)
{
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < outputs; ++c) into.push_back(static_cast<double>(b.out[static_cast<std::size_t>(c)][i]));
}

double maxDifference(const std::vector<double>& a, const std::vector<double>& b)
{
    if (a.size() != b.size()) return INFINITY;
    double worst = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double d = std::fabs(a[i] - b[i]);
        if (!(d <= worst)) worst = d; // NaN counts as the worst
    }
    return worst;
}

std::vector<float> parameters(Plugin& p)
{
    std::vector<float> v;
    for (int i = 0; i < p.numParams(); ++i) v.push_back(p.getParameter(i));
    return v;
}

// A parameter value a host can display and store: finite and normalized.
int insaneParameters(Plugin& p)
{
    int bad = 0;
    for (float v : parameters(p))
        if (!(v >= 0.0f && v <= 1.0f)) ++bad;
    return bad;
}

const char* precisionName(bool dbl)
{
    return dbl ? "double" : "float";
}

std::vector<bool> precisions(Plugin& p)
{
    std::vector<bool> v{false};
    if (p.canDoublePrecision()) v.push_back(true);
    return v;
}

// Runs `frames` of full-scale noise through an open instance, block by block.
template <typename T>
Scan runNoise(Plugin& p, int block, int frames, uint64_t seed)
{
    Buffers<T> b(p.numInputs(), p.numOutputs(), block);
    Noise noise(seed);
    Scan scan;
    for (int done = 0; done < frames; done += block) {
        const int n = std::min(block, frames - done);
        fillNoise(b, noise, n, 1.0);
        processBlock(p, b, n);
        scanOutputs(scan, b, p.numOutputs(), n);
    }
    return scan;
}

// ---------------------------------------------------------------- load

Outcome checkLoad(const CheckContext& ctx)
{
    stage("loading");
    auto p = Plugin::load(ctx.path);
    const std::string name = p->text(vst2::effGetEffectName);
    const std::string vendor = p->text(vst2::effGetVendorString);
    Outcome o;
    o.message = format("'%s' by '%s', id '%s', %d in / %d out, %d parameters, %d programs, %s%s", name.c_str(),
                       vendor.c_str(), fourCCText(p->effect().uniqueID).c_str(), p->numInputs(), p->numOutputs(),
                       p->numParams(), p->effect().numPrograms, p->canDoublePrecision() ? "float+double" : "float",
                       p->hasFlag(vst2::effFlagsProgramChunks) ? ", state chunks" : "");
    if (p->numOutputs() <= 0 || p->numInputs() < 0 || p->numParams() < 0) {
        o.level = Level::Fail;
        o.message += ": channel or parameter counts are impossible";
    }
    return o;
}

// ---------------------------------------------------------------- lifecycle

Outcome checkLifecycle(const CheckContext& ctx)
{
    // One library handle held throughout: the 1000 instances share one load
    // of the library, as in a host's session.
    void* keep = dlopen(ctx.path.find('/') == std::string::npos ? ("./" + ctx.path).c_str() : ctx.path.c_str(),
                        RTLD_NOW | RTLD_LOCAL);
    if (keep == nullptr) return {Level::Fail, "cannot load the library"};
    constexpr int kCycles = 1000, kWarmup = 10;
    int failures = 0;
    std::string firstFailure;
    alloc::CallCounts heap;
    const auto start = Clock::now();
    for (int i = 0; i < kCycles; ++i) {
        if (i == 0) stage("first open/close cycle");
        if (i == kWarmup) stage("open/close cycles");
        alloc::CallCounts scratch;
        alloc::ScopedCounting count(i >= kWarmup ? heap : scratch);
        try {
            auto p = Plugin::load(ctx.path);
            p->configure(i % 2 ? 48000.0 : 44100.0, 512);
            p->resume();
            p->suspend();
        } catch (const HostError& e) {
            if (failures++ == 0) firstFailure = e.what();
        }
    }
    const double each = msSince(start) / kCycles;
    dlclose(keep);
    const int measured = kCycles - kWarmup;
    Outcome o;
    o.message = format("%d open/close cycles, %d failures, %.3f ms each", kCycles, failures, each);
    if (alloc::available()) {
        o.message += format(", heap %+lld bytes over the last %d (%ld allocations, %ld frees)", heap.netBytes,
                            measured, heap.allocations, heap.frees);
        // Any growth that keeps pace with the cycles is an instance, or part
        // of one, that effClose left behind.
        if (heap.netBytes >= 8LL * measured) {
            o.level = Level::Fail;
            o.message += format(": leaks about %lld bytes per instance", heap.netBytes / measured);
        } else if (heap.netBytes > 0) {
            o.level = Level::Warn;
            o.message += ": some memory is not returned";
        }
    } else {
        o.message += " (heap not tracked in a sanitizer build)";
    }
    if (failures > 0) {
        o.level = Level::Fail;
        o.message += ": " + firstFailure;
    }
    return o;
}

// ---------------------------------------------------------------- instances

// Instance A is busy (parameters, chunks, loud audio) while B processes a
// fixed input; B's output must match a run where A sat idle. Both runs create
// the instances in the same order from the same rand() seed, so a plug-in
// that seeds from rand() sees identical seeds; then A is closed and B must
// carry on as in the idle run.
std::vector<double> instancesRun(const CheckContext& ctx, bool busyA, int& warnings, std::string& note)
{
    constexpr int kBlock = 256, kBlocks = 64, kAfterClose = 32;
    std::srand(1234);
    auto a = openRunning(ctx.path, 48000.0, kBlock, false);
    auto b = openRunning(ctx.path, 48000.0, kBlock, false);
    Buffers<float> ba(a->numInputs(), a->numOutputs(), kBlock), bb(b->numInputs(), b->numOutputs(), kBlock);
    Noise na(7), nb(99);
    std::vector<double> out;
    const std::vector<float> before = parameters(*b);
    const bool chunks = b->hasFlag(vst2::effFlagsProgramChunks);
    const std::string chunkBefore = chunks ? b->getChunk() : std::string();
    for (int k = 0; k < kBlocks; ++k) {
        if (busyA) {
            for (int i = 0; i < a->numParams(); ++i) a->setParameter(i, static_cast<float>(na.unit()));
            fillNoise(ba, na, kBlock, 1.0);
            processBlock(*a, ba, kBlock);
        }
        fillNoise(bb, nb, kBlock, 0.5);
        processBlock(*b, bb, kBlock);
        append(out, bb, b->numOutputs(), kBlock);
    }
    if (busyA) {
        if (parameters(*b) != before) {
            ++warnings;
            note = "setting A's parameters changed B's";
        }
        // A chunk that differs between two saves is the state check's
        // finding, not a sign of sharing.
        if (chunks && b->getChunk() == b->getChunk()) {
            a->setChunk(a->getChunk());
            if (b->getChunk() != chunkBefore && note.empty()) {
                ++warnings;
                note = "A's activity changed B's state chunk";
            }
        }
        stage("closing A while B runs");
        a.reset();
    }
    for (int k = 0; k < kAfterClose; ++k) {
        fillNoise(bb, nb, kBlock, 0.5);
        processBlock(*b, bb, kBlock);
        append(out, bb, b->numOutputs(), kBlock);
    }
    return out;
}

Outcome checkInstances(const CheckContext& ctx)
{
    int problems = 0;
    std::string note;
    stage("B alone");
    const std::vector<double> alone = instancesRun(ctx, false, problems, note);
    stage("B beside a busy A");
    const std::vector<double> beside = instancesRun(ctx, true, problems, note);
    const double diff = maxDifference(alone, beside);
    Outcome o;
    o.message = format("2 instances interleaved, %zu samples of B compared, max difference %.3g%s", alone.size(),
                       diff, diff == 0.0 ? " (bit-identical)" : "");
    if (problems > 0) {
        o.level = Level::Fail;
        o.message += ": " + note;
    } else if (!(diff < 1e-6)) {
        o.level = Level::Fail;
        o.message += ": B's audio depends on what A does (shared state between instances)";
    }
    return o;
}

// ---------------------------------------------------------------- audio

const double kRates[] = {8000,   11025,  16000,  22050,  32000,  44100,  48000, 88200,
                         96000,  176400, 192000, 352800, 384000, 705600, 768000, 0};
const int kBlocks[] = {1, 2, 3, 64, 511, 512, 4096, 0};
constexpr double kPeakLimit = 16.0;

struct AudioTally {
    long long frames = 0, calls = 0, runs = 0;
    int faults = 0;
    double peak = 0.0;
    std::string first;
    void judge(const Scan& s, const std::string& where)
    {
        peak = std::max(peak, s.peak);
        if (s.finite() && s.subnormals == 0 && s.peak <= kPeakLimit) return;
        if (faults++ == 0) first = where + ": " + s.describe();
    }
};

// Full-scale noise then silence: the silence is where an unflushed filter
// tail decays into subnormals.
template <typename T>
void audioRun(Plugin& p, double rate, int block, AudioTally& tally)
{
    const bool dbl = sizeof(T) == 8;
    reconfigure(p, rate, block == 0 ? 512 : block, dbl);
    constexpr int kFrames = 8192;
    const int step = block == 0 ? 512 : block;
    Buffers<T> b(p.numInputs(), p.numOutputs(), step);
    Noise noise(static_cast<uint64_t>(rate) + 17);
    Scan scan;
    for (int done = 0; done < kFrames; done += step) {
        const int n = std::min(step, kFrames - done);
        if (done < kFrames / 2) {
            fillNoise(b, noise, n, 1.0);
        } else {
            fillConstant(b, n, T(0));
        }
        if (block == 0) { // a zero-length call between every real one
            processBlock(p, b, 0);
            ++tally.calls;
        }
        processBlock(p, b, n);
        scanOutputs(scan, b, p.numOutputs(), n);
        ++tally.calls;
        tally.frames += n;
    }
    ++tally.runs;
    tally.judge(scan, format("%s at %g Hz, block %d", precisionName(dbl), rate, block));
}

template <typename T>
void rateChanges(Plugin& p, AudioTally& tally, bool whileRunning)
{
    const bool dbl = sizeof(T) == 8;
    constexpr int kBlock = 256;
    Buffers<T> b(p.numInputs(), p.numOutputs(), kBlock);
    Noise noise(5);
    Scan scan;
    reconfigure(p, 44100.0, kBlock, dbl);
    for (int k = 0; k < 64; ++k) {
        const double rate = kRates[k % 15];
        if (whileRunning) {
            p.dispatch(vst2::effSetSampleRate, 0, 0, nullptr, static_cast<float>(rate));
        } else {
            reconfigure(p, rate, kBlock, dbl);
        }
        fillNoise(b, noise, kBlock, 1.0);
        processBlock(p, b, kBlock);
        scanOutputs(scan, b, p.numOutputs(), kBlock);
        ++tally.calls;
        tally.frames += kBlock;
    }
    ++tally.runs;
    tally.judge(scan, format("%s, rate changed between blocks%s", precisionName(dbl),
                             whileRunning ? " without suspending" : ""));
}

Outcome checkAudio(const CheckContext& ctx)
{
    auto p = openRunning(ctx.path, 44100.0, 512, false);
    AudioTally tally;
    for (bool dbl : precisions(*p)) {
        for (double rate : kRates) {
            stage(format("%s audio at %g Hz", precisionName(dbl), rate));
            for (int block : kBlocks) {
                if (dbl) {
                    audioRun<double>(*p, rate, block, tally);
                } else {
                    audioRun<float>(*p, rate, block, tally);
                }
            }
        }
        stage(format("%s audio, rate changes between blocks", precisionName(dbl)));
        for (bool running : {false, true}) {
            if (dbl) {
                rateChanges<double>(*p, tally, running);
            } else {
                rateChanges<float>(*p, tally, running);
            }
        }
    }
    Outcome o;
    o.message = format("%lld runs (%zu rates x %zu block sizes x %zu precisions + rate changes), %lld calls, "
                       "%lld frames, peak %.3g",
                       tally.runs, std::size(kRates), std::size(kBlocks), precisions(*p).size(), tally.calls,
                       tally.frames, tally.peak);
    if (tally.faults > 0) {
        o.level = Level::Fail;
        o.message += format(": %d runs with NaN, infinity, subnormal or |x| > %g output; first: %s", tally.faults,
                            kPeakLimit, tally.first.c_str());
    }
    return o;
}

// ---------------------------------------------------------------- cpu

struct Signal {
    const char* name;
    double value; // constant level, or 0 with `noise`
    bool noise;
};

template <typename T>
Outcome cpuFor(const CheckContext& ctx, std::string& report)
{
    const bool dbl = sizeof(T) == 8;
    const Signal signals[] = {{"silence", 0.0, false},
                              {"tiny", 1e-30, false},
                              {"subnormal", dbl ? 1e-310 : 1e-40, false},
                              {"noise", 1.0, true}};
    constexpr int kSignals = 4, kBlock = 512;
    std::vector<std::unique_ptr<Plugin>> instances;
    std::vector<Buffers<T>> buffers;
    for (int s = 0; s < kSignals; ++s) {
        instances.push_back(openRunning(ctx.path, 48000.0, kBlock, dbl));
        buffers.emplace_back(instances.back()->numInputs(), instances.back()->numOutputs(), kBlock);
    }
    Noise noise(3);
    auto feed = [&](int s) {
        if (signals[s].noise) {
            fillNoise(buffers[static_cast<std::size_t>(s)], noise, kBlock, 1.0);
        } else {
            // Alternating sign keeps a DC blocker from settling the level away.
            for (auto& c : buffers[static_cast<std::size_t>(s)].in)
                for (int i = 0; i < kBlock; ++i)
                    c[static_cast<std::size_t>(i)] = static_cast<T>(i % 2 ? signals[s].value : -signals[s].value);
        }
    };
    // Calibrate: enough blocks that one timed run lasts about 2 ms.
    int blocks = 4;
    for (;;) {
        const auto start = Clock::now();
        for (int k = 0; k < blocks; ++k) processBlock(*instances[3], buffers[3], kBlock);
        if (msSince(start) >= 2.0 || blocks >= 4096) break;
        blocks *= 2;
    }
    constexpr int kRepetitions = 41;
    std::vector<std::vector<double>> times(kSignals);
    for (int s = 0; s < kSignals; ++s) { // settle each instance on its signal
        feed(s);
        for (int k = 0; k < blocks; ++k) processBlock(*instances[static_cast<std::size_t>(s)], buffers[static_cast<std::size_t>(s)], kBlock);
    }
    // Interleaved repetitions, so a machine that slows down mid-run slows
    // every signal alike; medians drop the outliers.
    for (int r = 0; r < kRepetitions; ++r) {
        for (int s = 0; s < kSignals; ++s) {
            auto& b = buffers[static_cast<std::size_t>(s)];
            if (signals[s].noise) feed(s);
            const auto start = Clock::now();
            for (int k = 0; k < blocks; ++k) processBlock(*instances[static_cast<std::size_t>(s)], b, kBlock);
            times[static_cast<std::size_t>(s)].push_back(msSince(start) * 1e6 / (static_cast<double>(blocks) * kBlock));
        }
    }
    double median[kSignals];
    for (int s = 0; s < kSignals; ++s) {
        auto& t = times[static_cast<std::size_t>(s)];
        std::nth_element(t.begin(), t.begin() + kRepetitions / 2, t.end());
        median[s] = t[kRepetitions / 2];
    }
    const int slowest = static_cast<int>(std::max_element(median, median + kSignals) - median);
    const int fastest = static_cast<int>(std::min_element(median, median + kSignals) - median);
    const double ratio = median[slowest] / std::max(median[fastest], 1e-6);
    report += format("%s%s: silence %.2f, tiny %.2f, subnormal %.2f, noise %.2f ns per frame, ratio %.2f",
                     report.empty() ? "" : "; ", precisionName(dbl), median[0], median[1], median[2], median[3],
                     ratio);
    Outcome o;
    if (ratio <= ctx.cpuLimit) return o;
    // The quiet signals being slower than noise is the denormal stall this
    // check is for; noise being the slowest only means a shortcut for quiet
    // input, which costs nothing but is still an uneven load.
    const bool stall = slowest != 3 && median[slowest] > median[3] * ctx.cpuLimit;
    o.level = stall && ratio > ctx.cpuFailLimit ? Level::Fail : Level::Warn;
    o.message = stall ? format("%s %s input costs %.1fx the CPU of full-scale noise (denormal stall)",
                               precisionName(dbl), signals[slowest].name, median[slowest] / median[3])
                      : format("%s CPU per frame varies %.2fx between signals", precisionName(dbl), ratio);
    return o;
}

Outcome checkCpu(const CheckContext& ctx)
{
    bool dbl;
    {
        auto probe = Plugin::load(ctx.path);
        dbl = probe->canDoublePrecision();
    }
    std::string report;
    stage("float timing");
    Outcome worst = cpuFor<float>(ctx, report);
    if (dbl) {
        stage("double timing");
        Outcome second = cpuFor<double>(ctx, report);
        if (static_cast<int>(second.level) > static_cast<int>(worst.level)) worst = second;
    }
    worst.message = report + (worst.message.empty() ? "" : ": " + worst.message);
    return worst;
}

// ---------------------------------------------------------------- state

template <typename T>
std::vector<double> renderFresh(Plugin& p, int frames)
{
    constexpr int kBlock = 512;
    Buffers<T> b(p.numInputs(), p.numOutputs(), kBlock);
    Noise noise(11);
    std::vector<double> out;
    for (int done = 0; done < frames; done += kBlock) {
        fillNoise(b, noise, kBlock, 0.8);
        processBlock(p, b, kBlock);
        append(out, b, p.numOutputs(), kBlock);
    }
    return out;
}

Outcome checkState(const CheckContext& ctx)
{
    constexpr int kRounds = 20, kFrames = 4096;
    Noise noise(2024);
    int chunkMismatches = 0, paramMismatches = 0, audioMismatches = 0;
    double worstAudio = 0.0;
    std::string first;
    bool chunks = false;
    for (int round = 0; round < kRounds; ++round) {
        stage(format("round trip %d", round + 1));
        auto source = Plugin::load(ctx.path);
        chunks = source->hasFlag(vst2::effFlagsProgramChunks);
        std::vector<float> values;
        for (int i = 0; i < source->numParams(); ++i) {
            values.push_back(static_cast<float>(noise.unit()));
            source->setParameter(i, values.back());
        }
        const std::vector<float> set = parameters(*source);
        auto restored = Plugin::load(ctx.path);
        std::string saved, again;
        if (chunks) {
            saved = source->getChunk();
            if (source->getChunk() != saved && chunkMismatches++ == 0)
                first = "two saves of the same state give different chunks";
            restored->setChunk(saved);
            again = restored->getChunk();
            if (again != saved && chunkMismatches++ == 0)
                first = format("chunk of %zu bytes came back as %zu different bytes", saved.size(), again.size());
        } else {
            for (int i = 0; i < restored->numParams(); ++i) restored->setParameter(i, set[static_cast<std::size_t>(i)]);
        }
        const std::vector<float> got = parameters(*restored);
        for (std::size_t i = 0; i < got.size(); ++i)
            if (!(std::fabs(got[i] - set[i]) <= 1e-6f) && paramMismatches++ == 0 && first.empty())
                first = format("parameter %zu was %g, came back %g", i, static_cast<double>(set[i]),
                               static_cast<double>(got[i]));
        // The same values through setParameter into another fresh instance
        // must sound the same as the restored one.
        auto configured = Plugin::load(ctx.path);
        for (int i = 0; i < configured->numParams(); ++i) configured->setParameter(i, values[static_cast<std::size_t>(i)]);
        const bool dbl = round % 2 == 1 && restored->canDoublePrecision();
        for (Plugin* p : {restored.get(), configured.get()}) {
            p->configure(48000.0, 512);
            p->setPrecision(dbl);
            p->resume();
        }
        const auto a = dbl ? renderFresh<double>(*restored, kFrames) : renderFresh<float>(*restored, kFrames);
        const auto b = dbl ? renderFresh<double>(*configured, kFrames) : renderFresh<float>(*configured, kFrames);
        const double diff = maxDifference(a, b);
        worstAudio = std::max(worstAudio, diff);
        if (!(diff < 1e-6) && audioMismatches++ == 0 && first.empty())
            first = format("restored instance differs from one set by parameters by %.3g", diff);
    }
    // Damaged chunks: a host hands over whatever its project file held.
    int damaged = 0, insane = 0;
    std::string damageNote;
    if (chunks) {
        auto probe = Plugin::load(ctx.path);
        const std::string good = probe->getChunk();
        probe.reset();
        Noise junk(77);
        std::string garbage(good.size() * 4 + 16, '\0');
        for (char& c : garbage) c = static_cast<char>(junk.next());
        struct Case {
            const char* name;
            std::string data;
            bool null;
        } cases[] = {{"short", good.substr(0, good.size() / 2), false},
                     {"one byte", good.substr(0, 1), false},
                     {"empty", std::string(), false},
                     {"null", std::string(), true},
                     {"garbage", garbage, false},
                     {"garbage of the right size", garbage.substr(0, good.size()), false}};
        for (const Case& c : cases) {
            stage(std::string("restoring a ") + c.name + " chunk");
            auto p = Plugin::load(ctx.path);
            if (c.null) {
                p->dispatch(vst2::effSetChunk, 0, 0, nullptr);
            } else {
                p->setChunk(c.data);
            }
            ++damaged;
            const int bad = insaneParameters(*p);
            p->configure(48000.0, 512);
            p->resume();
            const Scan s = runNoise<float>(*p, 512, 4096, 9);
            if ((bad > 0 || !s.finite()) && insane++ == 0)
                damageNote = format("after a %s chunk: %d parameters outside 0..1, output %s", c.name, bad,
                                    s.describe().c_str());
        }
    }
    Outcome o;
    o.message = chunks ? format("%d random states saved and restored: %d chunk, %d parameter, %d audio mismatches "
                                "(max audio difference %.3g, tolerance 1e-6); %d damaged chunks survived",
                                kRounds, chunkMismatches, paramMismatches, audioMismatches, worstAudio, damaged)
                       : format("no state chunks; %d random parameter sets restored: %d parameter, %d audio "
                                "mismatches (max audio difference %.3g)",
                                kRounds, paramMismatches, audioMismatches, worstAudio);
    if (chunkMismatches + paramMismatches + audioMismatches > 0) {
        o.level = Level::Fail;
        o.message += ": state does not come back: " + first;
    } else if (insane > 0) {
        o.level = Level::Fail;
        o.message += ": " + damageNote;
    }
    return o;
}

// ---------------------------------------------------------------- automation

Outcome checkAutomation(const CheckContext& ctx)
{
    constexpr int kBlock = 64, kBlocks = 20000;
    auto p = openRunning(ctx.path, 48000.0, kBlock, false);
    std::atomic<bool> done{false};
    std::atomic<long> writes{0};
    const int params = p->numParams();
    if (params == 0) return {Level::Skip, "no parameters to automate"};
    std::thread writer([&] {
        Noise n(31);
        while (!done.load(std::memory_order_relaxed)) {
            const int i = static_cast<int>(n.next() % static_cast<uint64_t>(params));
            p->setParameter(i, static_cast<float>(n.unit()));
            (void)p->getParameter(i);
            writes.fetch_add(1, std::memory_order_relaxed);
        }
    });
    stage("processing while another thread writes parameters");
    Buffers<float> b(p->numInputs(), p->numOutputs(), kBlock);
    Noise noise(8);
    Scan scan;
    for (int k = 0; k < kBlocks; ++k) {
        fillNoise(b, noise, kBlock, 1.0);
        processBlock(*p, b, kBlock);
        scanOutputs(scan, b, p->numOutputs(), kBlock);
    }
    done = true;
    writer.join();
    Outcome o;
    o.message = format("%d blocks of %d frames while another thread made %ld parameter writes; %s", kBlocks, kBlock,
                       writes.load(), scan.describe().c_str());
    // Random parameter values may legitimately mean a large gain, so only
    // values a mixer cannot take fail here.
    if (!scan.finite()) o.level = Level::Fail;
    if (insaneParameters(*p) > 0) {
        o.level = Level::Fail;
        o.message += "; parameters left outside 0..1";
    }
    return o;
}

// ---------------------------------------------------------------- realtime

template <typename T>
void realtimeRun(Plugin& p, alloc::CallCounts& counts, long& calls, long long& frames)
{
    const bool dbl = sizeof(T) == 8;
    Noise noise(12);
    for (int block : {64, 512, 1, 4096, 333}) {
        reconfigure(p, 48000.0, block, dbl);
        Buffers<T> b(p.numInputs(), p.numOutputs(), block);
        const int n = std::max(1, 8192 / block);
        for (int k = 0; k < n; ++k) {
            // Parameter changes between blocks, where a plug-in would react
            // by rebuilding something inside the next process call.
            for (int i = 0; i < p.numParams(); ++i)
                if (k % 4 == 0) p.setParameter(i, static_cast<float>(noise.unit()));
            fillNoise(b, noise, block, k % 8 < 6 ? 1.0 : 0.0);
            alloc::ScopedCounting count(counts);
            processBlock(p, b, block);
        }
        calls += n;
        frames += static_cast<long long>(n) * block;
    }
}

Outcome checkRealtime(const CheckContext& ctx)
{
    if (!alloc::available()) return {Level::Skip, "allocation and system-call counting is off in a sanitizer build"};
    auto p = openRunning(ctx.path, 48000.0, 512, false);
    alloc::CallCounts counts;
    long calls = 0;
    long long frames = 0;
    stage("float blocks");
    realtimeRun<float>(*p, counts, calls, frames);
    if (p->canDoublePrecision()) {
        stage("double blocks");
        realtimeRun<double>(*p, counts, calls, frames);
    }
    Outcome o;
    o.message = format("%ld process calls (%lld frames, first block after each resume included): %ld allocations, "
                       "%ld frees, %ld lock waits, %ld system calls",
                       calls, frames, counts.allocations, counts.frees, counts.locks, counts.syscalls);
    if (counts.allocations + counts.frees + counts.locks + counts.syscalls > 0) {
        o.level = Level::Fail;
        o.message += counts.firstCall != nullptr ? format("; first blocking call: %s", counts.firstCall)
                                                 : std::string("; the audio thread must not touch the heap");
    }
    return o;
}

// ---------------------------------------------------------------- hostile

// Bytes a plug-in wrote into a pattern-filled buffer, counted from the start
// to the last changed byte.
constexpr unsigned char kPattern = 0xa5;
std::size_t writtenExtent(const std::vector<char>& buffer)
{
    for (std::size_t i = buffer.size(); i > 0; --i)
        if (static_cast<unsigned char>(buffer[i - 1]) != kPattern) return i;
    return 0;
}

std::size_t textExtent(Plugin& p, vst2::VstInt32 opcode, vst2::VstInt32 index)
{
    std::vector<char> buffer(65536, static_cast<char>(kPattern));
    buffer[0] = '\0';
    p.dispatch(opcode, index, 0, buffer.data());
    return writtenExtent(buffer);
}

Outcome checkHostile(const CheckContext& ctx)
{
    auto p = Plugin::load(ctx.path);
    const bool editor = p->hasFlag(vst2::effFlagsHasEditor);
    std::vector<std::string> warnings;
    int requests = 0;

    stage("parameter indices out of range");
    const int n = p->numParams();
    for (int index : {-1, n, n + 1, 1000, -1000000}) {
        (void)p->getParameter(index);
        p->setParameter(index, 0.5f);
        for (vst2::VstInt32 op : {vst2::effGetParamName, vst2::effGetParamLabel, vst2::effGetParamDisplay})
            (void)p->text(op, index);
        p->dispatch(vst2::effCanBeAutomated, index);
        std::vector<char> props(65536, '\0');
        p->dispatch(vst2::effGetParameterProperties, index, 0, props.data());
        char value[] = "0.5";
        p->dispatch(vst2::effString2Parameter, index, 0, value);
        requests += 8;
    }

    stage("text lengths written");
    const struct {
        vst2::VstInt32 op;
        const char* name;
        std::size_t limit;
        bool perParam;
    } texts[] = {{vst2::effGetParamName, "parameter name", vst2::kVstMaxParamStrLen, true},
                 {vst2::effGetParamLabel, "parameter label", vst2::kVstMaxParamStrLen, true},
                 {vst2::effGetParamDisplay, "parameter display", vst2::kVstMaxParamStrLen, true},
                 {vst2::effGetProgramName, "program name", vst2::kVstMaxProgNameLen, false},
                 {vst2::effGetEffectName, "effect name", vst2::kVstMaxEffectNameLen, false},
                 {vst2::effGetVendorString, "vendor", vst2::kVstMaxVendorStrLen, false},
                 {vst2::effGetProductString, "product", vst2::kVstMaxProductStrLen, false}};
    for (const auto& t : texts) {
        std::size_t longest = 0;
        for (int i = 0; i < (t.perParam ? n : 1); ++i) longest = std::max(longest, textExtent(*p, t.op, i));
        requests += t.perParam ? n : 1;
        // The limit counts the terminating zero.
        if (longest > t.limit + 1)
            warnings.push_back(format("%s writes %zu bytes (limit %zu)", t.name, longest, t.limit));
    }

    stage("long texts");
    {
        std::vector<char> name(1001, 'n');
        name[1000] = '\0';
        p->dispatch(vst2::effSetProgramName, 0, 0, name.data());
        const std::size_t back = textExtent(*p, vst2::effGetProgramName, 0);
        if (back > vst2::kVstMaxProgNameLen + 1)
            warnings.push_back(format("after a 1000-character program name, effGetProgramName writes %zu bytes", back));
        std::string longAsk(1000, 'q');
        p->canDo(longAsk);
        requests += 3;
    }

    stage("canDo questions");
    int yes = 0, no = 0, unknown = 0;
    const char* questions[] = {"sendVstEvents", "sendVstMidiEvent", "receiveVstEvents", "receiveVstMidiEvent",
                               "receiveVstTimeInfo", "offline", "midiProgramNames", "bypass", "plugAsChannelInsert",
                               "plugAsSend", "mixDryWet", "noRealTime", "multipass", "metapass", "1in1out",
                               "1in2out", "2in1out", "2in2out", "2in4out", "4in2out", "4in4out", "8in8out",
                               "conformsToWindowRules", "hasCockosExtensions", "definitelyNotACapability", "",
                               "\xff\xfe\x01 odd bytes", "2in2out "};
    for (const char* q : questions) {
        const int a = p->canDo(q);
        (a > 0 ? yes : a < 0 ? no : unknown)++;
        ++requests;
    }

    // Every opcode with well-formed arguments, twice: big zeroed buffers
    // where a pointer is taken, then null pointers where none is read.
    static const int noPointer[] = {2,  3,  9,  10, 11, 12, 17, 18, 19, 20, 21, 22, 26, 28, 30, 31, 32, 35,
                                    36, 37, 43, 44, 49, 52, 53, 55, 57, 58, 59, 60, 61, 63, 65, 67, 68, 71,
                                    72, 73, 74, 77, 78, 79, 80};
    int swept = 0;
    std::vector<int> skipped;
    for (int pass = 0; pass < 2; ++pass) {
        for (int op = 0; op <= 80; ++op) {
            const bool takesNoPointer = std::find(std::begin(noPointer), std::end(noPointer), op) != std::end(noPointer);
            if (op == vst2::effClose || op == vst2::effOpen) continue;
            if (pass == 1 && !takesNoPointer) continue;
            // An editor needs a window we do not have.
            if (editor && (op == vst2::effEditOpen || op == vst2::effEditClose || op == vst2::effEditIdle ||
                           op == vst2::effEditGetRect)) {
                if (pass == 0) skipped.push_back(op);
                continue;
            }
            stage(format("opcode sweep (%s), opcode %d", pass == 0 ? "zeroed buffers" : "null pointers", op));
            std::vector<char> buffer(65536, '\0');
            std::vector<char> second(65536, '\0');
            void* ptr = pass == 0 ? buffer.data() : nullptr;
            vst2::VstInt32 index = 0;
            vst2::VstIntPtr value = 0;
            float opt = 0.0f;
            std::string chunkCopy;
            switch (op) {
            case vst2::effSetProgramName: std::strcpy(buffer.data(), "Validator"); break;
            case vst2::effSetSampleRate: opt = 44100.0f; break;
            case vst2::effSetBlockSize: value = 512; break;
            case vst2::effMainsChanged: value = 0; break; // stays suspended
            case vst2::effEditOpen:
            case vst2::effEditDraw: ptr = nullptr; break; // no window, no rectangle
            case vst2::effSetChunk:
                if (!p->hasFlag(vst2::effFlagsProgramChunks)) continue;
                chunkCopy = p->getChunk(); // its own state, handed back
                chunkCopy.push_back('\0');
                ptr = chunkCopy.data();
                value = static_cast<vst2::VstIntPtr>(chunkCopy.size() - 1);
                break;
            case vst2::effString2Parameter: std::strcpy(buffer.data(), "0.5"); break;
            case vst2::effGetProgramNameIndexed: value = -1; break;
            case vst2::effSetSpeakerArrangement: {
                const vst2::VstInt32 stereo[2] = {1, 2}; // type, channel count
                std::memcpy(buffer.data(), stereo, sizeof stereo);
                std::memcpy(second.data(), stereo, sizeof stereo);
                value = reinterpret_cast<vst2::VstIntPtr>(buffer.data());
                ptr = second.data();
                break;
            }
            case vst2::effGetSpeakerArrangement:
                value = reinterpret_cast<vst2::VstIntPtr>(buffer.data()); // two VstSpeakerArrangement**
                ptr = second.data();
                break;
            case vst2::effSetBlockSizeAndSampleRate:
                value = 512;
                opt = 44100.0f;
                break;
            case vst2::effCanDo: std::strcpy(buffer.data(), "bypass"); break;
            case vst2::effSetTotalSampleToProcess: value = 44100; break;
            case vst2::effSetPanLaw: opt = 0.70710678f; break;
            case vst2::effSetProcessPrecision: value = vst2::kVstProcessPrecision32; break;
            default: break;
            }
            if (pass == 1 && op == vst2::effSetChunk) continue;
            p->dispatch(op, index, value, ptr, opt);
            ++swept;
            ++requests;
        }
    }
    if (p->running()) p->suspend();

    stage("audio after the hostile requests");
    p->configure(48000.0, 512);
    p->setPrecision(false);
    p->resume();
    const Scan s = runNoise<float>(*p, 512, 16384, 4);
    const int bad = insaneParameters(*p);
    Outcome o;
    o.message = format("%d requests survived: out-of-range indices, long texts, %d canDo questions (%d yes, %d no, %d "
                       "don't know), opcodes 0..80 sent %d times",
                       requests, static_cast<int>(std::size(questions)), yes, no, unknown, swept);
    if (!skipped.empty()) {
        o.message += "; editor opcodes";
        for (int op : skipped) o.message += format(" %d", op);
        o.message += " skipped (no window)";
    }
    if (!s.finite() || s.peak > kPeakLimit || bad > 0) {
        o.level = Level::Fail;
        o.message += format("; afterwards %d parameters outside 0..1 and output %s", bad, s.describe().c_str());
    } else if (!warnings.empty()) {
        o.level = Level::Warn;
        for (const auto& w : warnings) o.message += "; " + w;
    }
    return o;
}

} // namespace

const std::vector<Check>& allChecks()
{
    static const std::vector<Check> checks = {
        {"load", "loads, opens and describes itself", checkLoad, 60},
        {"lifecycle", "1000 open/close cycles, heap returned", checkLifecycle, 240},
        {"instances", "instances keep separate state", checkInstances, 60},
        {"audio", "every sample rate and block size, both precisions", checkAudio, 240},
        {"cpu", "CPU per frame for silence, tiny, subnormal and noise input", checkCpu, 240},
        {"state", "state chunks save and restore", checkState, 120},
        {"automation", "parameters written from another thread", checkAutomation, 120},
        {"realtime", "no allocation, lock or system call in process", checkRealtime, 120},
        {"hostile", "out-of-range, long and unexpected host requests", checkHostile, 120},
    };
    return checks;
}

} // namespace vst2host::validate
