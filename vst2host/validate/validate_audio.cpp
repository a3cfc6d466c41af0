// The checks of `vst2host validate` that examine audio: what comes out at
// every rate and block size, what quiet input costs, and whether a process
// call allocates, locks or makes a system call. Each runs in a child process
// of its own (see cmd_validate.cpp).
#include <utility>

#include "host/alloc_counter.h"
#include "validate/validate_support.h"

namespace vst2host::validate {

namespace {

// The closing 0 is not a terminator: checkAudio walks all 16 entries and so makes runs at a rate
// of 0 too. rateChanges uses only the first 15, through k % 15, so 0 has to stay last and that 15
// has to follow any change here.
const double kRates[] = {8000,  11025,  16000,  22050,  32000,  44100,  48000,  88200,
                         96000, 176400, 192000, 352800, 384000, 705600, 768000, 0};
// The closing 0 is a mode rather than a size: audioRun then works in blocks of 512 and puts an
// empty call before each one. AudioTally::report() compares against the length of this array to
// say "every block size".
const int kBlocks[] = {1, 2, 3, 64, 511, 512, 4096, 0};

// What the audio runs found. Every failing run is kept for the report, which
// groups them: runs that fail alike (same precision, same faults) at one rate
// make one set of block sizes, and rates with the same set share a line.
struct AudioTally {
    long long frames = 0, calls = 0, runs = 0;
    // Counts failing runs, not bad samples: judge() adds one per run however many samples were
    // wrong.
    int faults = 0;
    double peak = 0.0;
    std::string first;
    struct Failure {
        bool dbl;
        std::string faults;
        double rate; // of a run at one rate and block size
        int block;   // ... or -1 for a run that changes rates
        std::string where;
        std::string how; // of a run that changes rates
    };
    std::vector<Failure> failures;

    // Called once per run with the scan of the whole run. The peak is taken before the early
    // return, so it covers clean runs as well. Only the first failing run is described in full,
    // for the one-line verdict; the others reach the user through report().
    void judge(const Scan& s, bool dbl, double rate, int block, const std::string& where,
               const std::string& how = std::string())
    {
        peak = std::max(peak, s.peak);
        if (s.clean()) return;
        if (faults++ == 0) first = where + ": " + s.describe();
        failures.push_back({dbl, s.faults(), rate, block, where, how});
    }
    std::vector<std::string> report() const;
};

// Groups in three steps: failures are collected per precision, finding and rate; rates with equal
// block lists are joined; lines that differ only in precision are merged. Failures at 44100 and
// 48000 Hz, each with blocks 64 and 512, end up as one line reading "at 44100, 48000 Hz, block
// sizes 64 512".
std::vector<std::string> AudioTally::report() const
{
    struct AtRate {
        bool dbl;
        std::string faults;
        double rate;
        std::vector<int> blocks;
    };
    std::vector<AtRate> atRates;
    // One line per precision and finding; float and double share the line
    // when they fail alike.
    std::vector<std::pair<bool, std::string>> found, changes;
    for (const Failure& f : failures) {
        // A negative block marks a run from rateChanges. It has no single rate to group by, so it
        // goes into a separate list that is appended after the grouped lines. Block 0 is a real
        // entry of kBlocks and must not be caught here.
        if (f.block < 0) {
            changes.emplace_back(f.dbl, f.faults + " when the " + f.how);
            continue;
        }
        auto same = [&](const AtRate& a) { return a.dbl == f.dbl && a.faults == f.faults && a.rate == f.rate; };
        auto it = std::find_if(atRates.begin(), atRates.end(), same);
        if (it == atRates.end()) it = atRates.insert(atRates.end(), AtRate{f.dbl, f.faults, f.rate, {}});
        // Blocks arrive in kBlocks order, because checkAudio loops over them in that order, so two
        // lists can be compared with a plain != further down.
        it->blocks.push_back(f.block);
    }
    std::vector<bool> done(atRates.size(), false);
    for (std::size_t i = 0; i < atRates.size(); ++i) {
        if (done[i]) continue;
        const AtRate& a = atRates[i];
        std::string rates;
        for (std::size_t j = i; j < atRates.size(); ++j) {
            const AtRate& b = atRates[j];
            if (done[j] || b.dbl != a.dbl || b.faults != a.faults || b.blocks != a.blocks) continue;
            done[j] = true;
            rates += format("%s%g", rates.empty() ? "" : ", ", b.rate);
        }
        std::string blocks = "every block size";
        // checkAudio runs each block size once per rate and precision, so a list of eight entries
        // must hold them all and its contents need no comparison.
        if (a.blocks.size() < std::size(kBlocks)) {
            blocks = a.blocks.size() == 1 ? "block size" : "block sizes";
            for (int block : a.blocks)
                blocks += format(" %d", block);
        }
        found.emplace_back(a.dbl, format("%s at %s Hz, %s", a.faults.c_str(), rates.c_str(), blocks.c_str()));
    }
    found.insert(found.end(), changes.begin(), changes.end());
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (found[i].second.empty()) continue;
        std::string precision = precisionName(found[i].first);
        // Looks for the same text under the other precision. The twin is emptied rather than
        // erased, so indices stay valid, and the outer loop skips it when it gets there.
        for (std::size_t j = i + 1; j < found.size(); ++j) {
            if (found[j].second != found[i].second || found[j].first == found[i].first) continue;
            precision = "float and double";
            found[j].second.clear();
        }
        lines.push_back(precision + ": " + found[i].second);
    }
    return lines;
}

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
    // The seed depends on the rate alone, so all block sizes at one rate start the generator from
    // the same seed.
    Noise noise(static_cast<uint64_t>(rate) + 17);
    Scan scan;
    for (int done = 0; done < kFrames; done += step) {
        // The last call may be short: with block 511, sixteen calls cover 8176 frames and the
        // seventeenth carries the remaining 16. The input switches to silence only at a block
        // boundary, so there the noise runs on to frame 4599 instead of ending at 4096.
        const int n = std::min(step, kFrames - done);
        if (done < kFrames / 2) {
            fillNoise(b, noise, n, 1.0);
        } else {
            fillConstant(b, n, T(0));
        }
        // The output of the empty call is not scanned. It counts as a call but adds no frames: a
        // run with block 0 makes 32 calls for the same 8192 frames.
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
    tally.judge(scan, dbl, rate, block, format("%s at %g Hz, block %d", precisionName(dbl), rate, block));
}

// Feeds 64 blocks of noise with a rate set before each one: the 15 non-zero rates four times over,
// then the first four again. One Scan covers them all, so a failure is reported for the run and
// not for a particular rate.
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
            // Goes straight to the plug-in, which is still running from the reconfigure above the
            // loop or from the previous block. The opcode takes the rate in its float argument.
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
    const std::string how =
        whileRunning ? "rate changes between blocks without suspending" : "rate changes between blocks";
    tally.judge(
        scan, dbl, 0.0, -1,
        format("%s, rate changed between blocks%s", precisionName(dbl), whileRunning ? " without suspending" : ""),
        how);
}

} // namespace

// One instance serves all the runs, so state left behind by one run can reach the next; each run
// therefore starts by calling reconfigure with its own rate, block size and precision. A plug-in
// that has both precisions gets 16 x 8 x 2 + 4 = 260 runs.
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
        o.more = tally.report();
    }
    return o;
}

namespace {

struct Signal {
    const char* name;
    double value; // constant level, or 0 with `noise`
    bool noise;
};

// Times one instance per signal, so that no signal disturbs the filter state another has settled
// into. The figures are added to the report whatever the verdict. The message stays empty when the
// ratio is within the limit, and checkCpu relies on that.
template <typename T>
Outcome cpuFor(const CheckContext& ctx, std::string& report)
{
    const bool dbl = sizeof(T) == 8;
    // The subnormal level depends on the type. The smallest normal float is about 1.2e-38 and the
    // smallest normal double about 2.2e-308, so 1e-40 would be an ordinary value in double and
    // 1e-310 would become zero in float. The tiny level, 1e-30, is normal in both.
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
    // Doubles the count until a run is long enough: if 4 blocks take 0.3 ms, then 8, 16 and 32 are
    // tried and 32 is kept at about 2.4 ms. The cap of 4096 ends the search for a plug-in too
    // cheap to reach 2 ms. All four signals use the count found here.
    for (;;) {
        const auto start = Clock::now();
        for (int k = 0; k < blocks; ++k)
            processBlock(*instances[3], buffers[3], kBlock);
        if (msSince(start) >= 2.0 || blocks >= 4096) break;
        blocks *= 2;
    }
    constexpr int kRepetitions = 41;
    std::vector<std::vector<double>> times(kSignals);
    for (int s = 0; s < kSignals; ++s) { // settle each instance on its signal
        feed(s);
        for (int k = 0; k < blocks; ++k)
            processBlock(*instances[static_cast<std::size_t>(s)], buffers[static_cast<std::size_t>(s)], kBlock);
    }
    // Interleaved repetitions, so a machine that slows down mid-run slows
    // every signal alike; medians drop the outliers.
    for (int r = 0; r < kRepetitions; ++r) {
        for (int s = 0; s < kSignals; ++s) {
            auto& b = buffers[static_cast<std::size_t>(s)];
            // New noise is written before the clock starts, so generating it is not timed. The
            // constant signals go on using the input written in the settling loop.
            if (signals[s].noise) feed(s);
            const auto start = Clock::now();
            for (int k = 0; k < blocks; ++k)
                processBlock(*instances[static_cast<std::size_t>(s)], b, kBlock);
            // Converts to nanoseconds per frame: 2 ms for 64 blocks is 2,000,000 / (64 x 512),
            // about 61.
            times[static_cast<std::size_t>(s)].push_back(msSince(start) * 1e6 / (static_cast<double>(blocks) * kBlock));
        }
    }
    double median[kSignals];
    for (int s = 0; s < kSignals; ++s) {
        auto& t = times[static_cast<std::size_t>(s)];
        // Puts the median at index 20 of 41 without sorting the rest. The odd count means there is
        // one middle value and nothing to average.
        std::nth_element(t.begin(), t.begin() + kRepetitions / 2, t.end());
        median[s] = t[kRepetitions / 2];
    }
    const int slowest = static_cast<int>(std::max_element(median, median + kSignals) - median);
    const int fastest = static_cast<int>(std::min_element(median, median + kSignals) - median);
    // The floor keeps the division finite should the fastest median come out as zero.
    const double ratio = median[slowest] / std::max(median[fastest], 1e-6);
    report += format("%s%s: silence %.2f, tiny %.2f, subnormal %.2f, noise %.2f ns per frame, ratio %.2f",
                     report.empty() ? "" : "; ", precisionName(dbl), median[0], median[1], median[2], median[3], ratio);
    Outcome o;
    if (ratio <= ctx.cpuLimit) return o;
    // The quiet signals being slower than noise is the denormal stall this
    // check is for; noise being the slowest only means a shortcut for quiet
    // input, which costs nothing but is still an uneven load.
    const bool stall = slowest != 3 && median[slowest] > median[3] * ctx.cpuLimit;
    // Failing takes both a stall and a ratio over the higher limit. With limits of 1.5 and 2.0,
    // subnormal input at 18 ns against 10 for the others warns and at 25 ns it fails, while noise
    // at 25 ns against 10 only warns.
    o.level = stall && ratio > ctx.cpuFailLimit ? Level::Fail : Level::Warn;
    o.message = stall ? format("%s %s input costs %.1fx the CPU of full-scale noise (denormal stall)",
                               precisionName(dbl), signals[slowest].name, median[slowest] / median[3])
                      : format("%s CPU per frame varies %.2fx between signals", precisionName(dbl), ratio);
    return o;
}

} // namespace

Outcome checkCpu(const CheckContext& ctx)
{
    bool dbl;
    {
        // The probe lives in a scope of its own, so it is gone before the timed instances are
        // opened.
        auto probe = Plugin::load(ctx.path);
        dbl = probe->canDoublePrecision();
    }
    std::string report;
    stage("float timing");
    Outcome worst = cpuFor<float>(ctx, report);
    if (dbl) {
        stage("double timing");
        Outcome second = cpuFor<double>(ctx, report);
        // Keeps the more severe outcome in worst, which relies on the values of Level rising with
        // severity; on a tie float stays. After a swap, second holds the float outcome, and if
        // float was even its message is empty and adds no line.
        if (static_cast<int>(second.level) > static_cast<int>(worst.level)) std::swap(worst, second);
        // Both precisions uneven: the verdict names the worse one.
        if (!second.message.empty()) worst.more.push_back(second.message);
    }
    worst.message = report + (worst.message.empty() ? "" : ": " + worst.message);
    return worst;
}

namespace {

// Processes about 8192 frames at each of five block sizes and adds to counters that the caller
// shares between precisions. A block of 333 gives 24 calls and 7992 frames; the five sizes
// together make 8362 calls.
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
            // Six blocks of noise are followed by two of silence, so a path taken only for quiet
            // input is counted too. At block 4096 there are just two blocks, both noise.
            fillNoise(b, noise, block, k % 8 < 6 ? 1.0 : 0.0);
            // Counting begins after the parameter writes and the noise, and ends with the loop
            // body. Anything processBlock does on the host's side is counted along with the
            // plug-in, so it must not allocate or lock either.
            alloc::ScopedCounting count(counts);
            processBlock(p, b, block);
        }
        calls += n;
        frames += static_cast<long long>(n) * block;
    }
}

} // namespace

Outcome checkRealtime(const CheckContext& ctx)
{
    // Without the counters the totals would stay at zero and read as a pass, so the check is
    // skipped instead.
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
    // A single event of any kind fails the check. When no call name was recorded, the general
    // sentence takes its place.
    if (counts.allocations + counts.frees + counts.locks + counts.syscalls > 0) {
        o.level = Level::Fail;
        o.message += counts.firstCall != nullptr ? format("; first blocking call: %s", counts.firstCall)
                                                 : std::string("; the audio thread must not touch the heap");
    }
    return o;
}

} // namespace vst2host::validate
