// One render: a sound file through a plug-in, block by block, at the file's
// own sample rate; both forms of the render command (one file, a batch) run
// their files through here. A render holds only the instances its channel mapping needs
// (one, or one per channel for a mono plug-in) and never touches rand(), so a
// plug-in that seeds itself from the C library sees the same sequence it
// would in a fresh host. Nothing is written unless the whole render succeeds.
//
// Longer than the tool's other files on purpose: the block loop and the
// setup and reporting around it share a dozen small types (channel layout,
// tail, counts, instances) that no other file needs, so they stay private
// here rather than in a header every render file would see.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/fp_mode.h"
#include "host/parameters.h"
#include "io/file_io.h"
#include "io/presets.h"
#include "io/streams.h"
#include "io/wav_header.h"
#include "render/levels.h"
#include "render/render_automation.h"
#include "render/render_job.h"
#include "render/render_output.h"

namespace vst2host {
namespace {

// --tail auto: the tail has died away once every channel stays below
// -120 dBFS for 100 ms; a tail that never does is cut at 60 s.
constexpr double kTailQuietLevel = 1e-6;
constexpr double kTailQuietSeconds = 0.1;
constexpr double kTailMaxSeconds = 60.0;
constexpr double kTailLongestSeconds = 3600.0; // longest --tail SECONDS accepted

sf_count_t readFrames(SNDFILE* f, float* data, sf_count_t n)
{
    return sf_readf_float(f, data, n);
}
sf_count_t readFrames(SNDFILE* f, double* data, sf_count_t n)
{
    return sf_readf_double(f, data, n);
}

class Progress {
public:
    Progress(bool enabled, sf_count_t total, int sampleRate)
        : total_(total),
          enabled_(enabled && isatty(STDERR_FILENO) && total > static_cast<sf_count_t>(sampleRate) * 10)
    {
    }
    void update(sf_count_t done)
    {
        if (!enabled_ || total_ <= 0) return;
        const int percent = static_cast<int>(std::min<sf_count_t>(done, total_) * 100 / total_);
        if (percent == shown_) return;
        shown_ = percent;
        constexpr int kWidth = 40;
        const int filled = percent * kWidth / 100;
        std::fprintf(stderr, "\rrendering [%s%s] %3d%%", std::string(static_cast<std::size_t>(filled), '#').c_str(),
                     std::string(static_cast<std::size_t>(kWidth - filled), ' ').c_str(), percent);
        std::fflush(stderr);
    }
    void finish()
    {
        if (enabled_ && shown_ >= 0) std::fprintf(stderr, "\r%60s\r", "");
    }

private:
    sf_count_t total_;
    bool enabled_;
    int shown_ = -1;
};

struct TailSpec {
    enum Mode { PluginDefault, Seconds, Auto } mode = PluginDefault;
    double seconds = 0.0;
};

TailSpec parseTail(const std::string& text)
{
    TailSpec t;
    if (text.empty()) return t;
    if (text == "auto") {
        t.mode = TailSpec::Auto;
        return t;
    }
    char* end = nullptr;
    errno = 0;
    const double s = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0' || errno == ERANGE || !std::isfinite(s) || s < 0.0 ||
        s > kTailLongestSeconds)
        throw UsageError("--tail '" + text + "' is neither 'auto' nor a number of seconds from 0 to 3600");
    t.mode = TailSpec::Seconds;
    t.seconds = s;
    return t;
}

// How file channels reach plug-in inputs, and plug-in outputs the file.
struct Layout {
    int instances = 1;
    bool perChannel = false; // one mono instance per file channel
    int available = 0;       // output channels the instances give together
    int outChannels = 0;     // channels of the output file
};

std::string countOf(int n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

Layout chooseLayout(const RenderOptions& o, const std::string& input, int fileChannels, int ins, int outs,
                    const NoteSink& note)
{
    if (outs < 1) throw HostError("'" + o.plugin + "' has no audio outputs");
    Layout l;
    if (fileChannels > 1 && ins == 1 && outs == 1) {
        l.perChannel = true;
        l.instances = fileChannels;
        l.available = fileChannels;
        note("'" + o.plugin + "' is mono: running one instance for each of the " + std::to_string(fileChannels) +
             " channels of '" + input + "'");
    } else if (fileChannels > ins) {
        std::string why = "'" + input + "' has " + countOf(fileChannels, "channel", "channels") + " but '" + o.plugin +
                          "' takes " + (ins == 0 ? std::string("no audio input") : countOf(ins, "input", "inputs"));
        if (ins == 1)
            why += " and gives " + countOf(outs, "output", "outputs") +
                   " (one instance per channel needs 1 input and 1 output)";
        throw HostError(why);
    } else {
        l.available = outs;
        if (fileChannels == 1 && ins >= 2)
            note("'" + input + "' is mono: feeding it to both inputs of the plug-in");
        else if (fileChannels < ins)
            note("'" + input + "' has " + std::to_string(fileChannels) + " channels: plug-in inputs " +
                 std::to_string(fileChannels + 1) + ".." + std::to_string(ins) + " get silence");
        if (fileChannels == 1 && ins > 2) note("plug-in inputs 3.." + std::to_string(ins) + " get silence");
    }
    l.outChannels = o.channels > 0 ? o.channels : l.available;
    if (o.channels > l.available && l.available != 1)
        throw HostError("--channels " + std::to_string(o.channels) + ": '" + o.plugin + "' gives only " +
                        countOf(l.available, "output channel", "output channels") + " for '" + input + "'");
    return l;
}

// A plug-in's channel counts, as it states them now. Counts no plug-in
// could mean are refused before a buffer is sized by them.
struct PluginChannels {
    int ins = 0, outs = 0;
    bool operator==(const PluginChannels& o) const { return ins == o.ins && outs == o.outs; }
    std::string text() const { return std::to_string(ins) + " in / " + std::to_string(outs) + " out"; }
};
constexpr int kMaxPluginChannels = 1024;

PluginChannels countsOf(const Plugin& plugin, const RenderOptions& o)
{
    const PluginChannels c{plugin.numInputs(), plugin.numOutputs()};
    if (c.ins < 0 || c.outs < 0 || c.ins > kMaxPluginChannels || c.outs > kMaxPluginChannels)
        throw HostError("'" + o.plugin + "' claims " + c.text() + " channels, which no plug-in has");
    return c;
}

// Every file the render reads or writes. All written ones are written
// through a temporary file and renamed into place, so two of them naming
// one file would leave only the last (audio lost to a 16-byte state), and
// one of them naming a file read would replace it.
std::vector<FileRole> renderFiles(const RenderOptions& o, const std::string& input, const std::string& output)
{
    return {{o.plugin, "the plug-in", false},     {input, "the input", false},  {o.state, "--state", false},
            {o.preset, "--preset", false},        {output, "the output", true}, {o.saveState, "--save-state", true},
            {o.savePreset, "--save-preset", true}};
}

// Every instance gets the same setup: rate, block, precision, then the
// stored state, the preset and the single parameter values, in that order.
void setUp(Plugin& plugin, const RenderOptions& o, double rate, bool wide)
{
    if (wide && !plugin.canDoublePrecision())
        throw HostError("'" + o.plugin +
                        "' cannot process 64-bit audio (no effFlagsCanDoubleReplacing); use --precision 32");
    plugin.configure(rate, o.block);
    plugin.setPrecision(wide);
    if (!o.state.empty()) {
        const std::string data = readWholeFile(o.state, "--state");
        const std::string current = plugin.getChunk();
        if (data.size() != current.size())
            throw HostError("state file '" + o.state + "' is " + std::to_string(data.size()) +
                            " bytes but the plug-in's state is " + std::to_string(current.size()) + " bytes");
        plugin.setChunk(data);
    }
    if (!o.preset.empty()) loadPreset(plugin, o.preset);
    applyParameters(plugin, o.params);
    plugin.setFlushDenormals(o.flushDenormals);
}

// Per channel, the samples of a stream that are NaN or infinite.
struct NonFiniteCount {
    std::vector<long long> perChannel;
    long long first = -1; // frame
    long long total() const
    {
        long long n = 0;
        for (long long c : perChannel)
            n += c;
        return n;
    }
    std::string text() const
    {
        std::string s = std::to_string(total()) + " NaN/inf samples (";
        for (std::size_t c = 0; c < perChannel.size(); ++c)
            s += (c ? ", ch" : "ch") + std::to_string(c + 1) + " " + std::to_string(perChannel[c]);
        return s + "; first at frame " + std::to_string(first) + ")";
    }
};

// Copies what libsndfile can carry across formats: the text fields, and the
// broadcast extension and cue points between WAV files.
void copyMetadata(SoundFile& in, SoundFile& out)
{
    for (int field = SF_STR_FIRST; field <= SF_STR_LAST; ++field) {
        const char* value = sf_get_string(in.get(), field);
        if (value != nullptr && *value != '\0') sf_set_string(out.get(), field, value);
    }
    const bool wavIn = (in.info().format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV;
    const bool wavOut = (out.info().format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV;
    if (!wavIn || !wavOut) return;
    SF_BROADCAST_INFO bext{};
    if (sf_command(in.get(), SFC_GET_BROADCAST_INFO, &bext, sizeof bext) == SF_TRUE)
        sf_command(out.get(), SFC_SET_BROADCAST_INFO, &bext, sizeof bext);
    SF_CUES cues{};
    if (sf_command(in.get(), SFC_GET_CUE, &cues, sizeof cues) == SF_TRUE && cues.cue_count > 0)
        sf_command(out.get(), SFC_SET_CUE, &cues, sizeof cues);
}

// How the summary names what the file holds.
const char* sampleFormatName(SampleKind kind)
{
    switch (kind) {
    case SampleKind::Int16: return "16-bit integer";
    case SampleKind::Int24: return "24-bit integer";
    case SampleKind::Int32: return "32-bit integer";
    case SampleKind::Float32: return "32-bit float";
    case SampleKind::Float64: return "64-bit float";
    case SampleKind::Vorbis: return "Ogg Vorbis";
    }
    return "?";
}

struct RenderResult {
    sf_count_t frames = 0;
    sf_count_t inputFrames = 0; // frames the input gave before it ended
    NonFiniteCount inputNonFinite;
    sf_count_t tailFrames = 0;
    bool tailCut = false; // --tail auto gave up at the cap
    double processSeconds = 0.0;
};

struct Instances {
    std::vector<std::unique_ptr<Plugin>> plugins;
    Layout layout;
};

void refuseChangedChannels(const Plugin& plugin, const RenderOptions& o, std::size_t ins, std::size_t outs,
                           sf_count_t frame)
{
    if (static_cast<std::size_t>(plugin.numInputs()) == ins && static_cast<std::size_t>(plugin.numOutputs()) == outs)
        return;
    const PluginChannels was{static_cast<int>(ins), static_cast<int>(outs)};
    const PluginChannels now{plugin.numInputs(), plugin.numOutputs()};
    throw HostError("'" + o.plugin + "' changed its channels while rendering, at frame " + std::to_string(frame) +
                    ", from " + was.text() + " to " + now.text() +
                    "; a plug-in must keep them between resume and suspend");
}

template <typename T>
RenderResult renderStream(Instances& inst, SoundFile& in, SampleWriter& writer, const RenderOptions& o,
                          std::vector<AutomationLane>& lanes, const TailSpec& tail, sf_count_t fixedTail,
                          LevelMeter& inLevel, LevelMeter& outLevel, bool showProgress, const std::string& inputName)
{
    const Layout& layout = inst.layout;
    const int fileChannels = in.info().channels;
    const int rate = in.info().samplerate;
    const std::size_t blockSize = static_cast<std::size_t>(o.block);
    const std::size_t fc = static_cast<std::size_t>(fileChannels);
    const std::size_t oc = static_cast<std::size_t>(layout.outChannels);

    // Every input and output of every instance has its own buffer, even when
    // one file channel feeds two inputs: a plug-in may scribble over its inputs.
    struct Buffers {
        std::vector<std::vector<T>> in, out;
        std::vector<T*> inPtrs, outPtrs;
    };
    std::vector<Buffers> buffers(inst.plugins.size());
    std::vector<const T*> sources; // plug-in outputs in file order
    for (std::size_t k = 0; k < inst.plugins.size(); ++k) {
        Buffers& b = buffers[k];
        b.in.assign(static_cast<std::size_t>(inst.plugins[k]->numInputs()), std::vector<T>(blockSize));
        b.out.assign(static_cast<std::size_t>(inst.plugins[k]->numOutputs()), std::vector<T>(blockSize));
        for (auto& v : b.in)
            b.inPtrs.push_back(v.data());
        for (auto& v : b.out) {
            b.outPtrs.push_back(v.data());
            sources.push_back(v.data());
        }
    }
    std::vector<T> readBuffer(blockSize * fc);
    std::vector<T> writeBuffer(blockSize * oc);
    std::vector<double> meterBuffer;
    std::vector<float> lastValue(lanes.size(), NAN);

    RenderResult result;
    result.inputNonFinite.perChannel.assign(fc, 0);
    const sf_count_t quietNeeded = static_cast<sf_count_t>(std::llround(kTailQuietSeconds * rate));
    const sf_count_t tailCap = static_cast<sf_count_t>(std::llround(kTailMaxSeconds * rate));
    sf_count_t quietRun = 0;
    bool inputDone = false;
    Progress progress(showProgress, in.info().frames + (tail.mode == TailSpec::Auto ? 0 : fixedTail), rate);
    using Clock = std::chrono::steady_clock;
    Clock::duration busy{};
    for (;;) {
        sf_count_t got = 0;
        if (!inputDone) {
            got = readFrames(in.get(), readBuffer.data(), static_cast<sf_count_t>(o.block));
            if (got <= 0) {
                inputDone = true;
                if (sf_error(in.get()) != SF_ERR_NO_ERROR)
                    throw HostError("cannot read " + inputName + " after frame " + std::to_string(result.inputFrames) +
                                    " of " + std::to_string(in.declaredFrames()) + ": " + in.errorText());
            }
        }
        bool inTail = false;
        if (inputDone) {
            // Silence in, for as long as the tail lasts.
            const sf_count_t limit = tail.mode == TailSpec::Auto ? tailCap : fixedTail;
            if (result.tailFrames >= limit) {
                result.tailCut = tail.mode == TailSpec::Auto;
                break;
            }
            got = std::min<sf_count_t>(static_cast<sf_count_t>(o.block), limit - result.tailFrames);
            std::fill(readBuffer.begin(), readBuffer.end(), T(0));
            inTail = true;
        }
        std::size_t n = static_cast<std::size_t>(got);
        if (!inTail) {
            // Passed on as they are, but counted, and kept out of the meter.
            bool finite = true;
            for (std::size_t i = 0; i < n * fc; ++i) {
                if (std::isfinite(static_cast<double>(readBuffer[i]))) continue;
                finite = false;
                ++result.inputNonFinite.perChannel[i % fc];
                if (result.inputNonFinite.first < 0)
                    result.inputNonFinite.first = static_cast<long long>(result.inputFrames + i / fc);
            }
            if (finite) {
                inLevel.addInterleaved(readBuffer.data(), n, fileChannels);
            } else {
                meterBuffer.assign(readBuffer.begin(), readBuffer.begin() + static_cast<std::ptrdiff_t>(n * fc));
                for (double& x : meterBuffer)
                    if (!std::isfinite(x)) x = 0.0;
                inLevel.addInterleaved(meterBuffer.data(), n, fileChannels);
            }
            result.inputFrames += got;
        }

        // Automation is written at the block's first frame.
        const double now = static_cast<double>(result.frames) / rate;
        for (std::size_t a = 0; a < lanes.size(); ++a) {
            const float v = static_cast<float>(lanes[a].valueAt(now));
            if (v == lastValue[a]) continue;
            lastValue[a] = v;
            for (auto& p : inst.plugins)
                p->setParameter(lanes[a].index, v);
        }

        for (std::size_t k = 0; k < inst.plugins.size(); ++k) {
            Buffers& b = buffers[k];
            for (std::size_t c = 0; c < b.in.size(); ++c) {
                T* dst = b.in[c].data();
                // Per channel: instance k takes file channel k. One instance:
                // a mono file feeds the first two inputs, otherwise channel c
                // feeds input c; inputs beyond that get silence.
                const std::size_t src = layout.perChannel ? k : fc == 1 ? 0 : c;
                const bool fed = layout.perChannel || (fc == 1 ? c < 2 : c < fc);
                if (fed) {
                    for (std::size_t i = 0; i < n; ++i)
                        dst[i] = readBuffer[i * fc + src];
                } else {
                    std::fill(dst, dst + n, T(0));
                }
            }
            // The buffers were sized by the counts the plug-in gave once
            // resumed; a plug-in that changes them now (in a parameter call,
            // in the last process call) would be handed too few.
            Plugin& plugin = *inst.plugins[k];
            refuseChangedChannels(plugin, o, b.in.size(), b.out.size(), result.frames);
            const auto start = Clock::now();
            plugin.process(b.inPtrs.data(), b.outPtrs.data(), static_cast<int>(n));
            busy += Clock::now() - start;
            refuseChangedChannels(plugin, o, b.in.size(), b.out.size(), result.frames);
        }
        for (std::size_t c = 0; c < oc; ++c) {
            const T* src = sources[layout.available == 1 ? 0 : c];
            for (std::size_t i = 0; i < n; ++i)
                writeBuffer[i * oc + c] = src[i];
        }
        bool tailEnded = false;
        if (inTail && tail.mode == TailSpec::Auto) {
            for (std::size_t i = 0; i < n; ++i) {
                bool quiet = true;
                for (std::size_t c = 0; c < oc && quiet; ++c)
                    quiet = std::fabs(static_cast<double>(writeBuffer[i * oc + c])) < kTailQuietLevel;
                quietRun = quiet ? quietRun + 1 : 0;
                if (quietRun >= quietNeeded) {
                    n = i + 1; // the file ends with the quiet stretch's last frame
                    tailEnded = true;
                    break;
                }
            }
        }
        // The meters see finite values only; the writer counts the rest.
        bool finite = true;
        for (std::size_t i = 0; i < n * oc && finite; ++i)
            finite = std::isfinite(static_cast<double>(writeBuffer[i]));
        if (finite) {
            outLevel.addInterleaved(writeBuffer.data(), n, layout.outChannels);
        } else {
            meterBuffer.assign(writeBuffer.begin(), writeBuffer.begin() + static_cast<std::ptrdiff_t>(n * oc));
            for (double& x : meterBuffer)
                if (!std::isfinite(x)) x = 0.0;
            outLevel.addInterleaved(meterBuffer.data(), n, layout.outChannels);
        }
        writer.write(writeBuffer.data(), n);
        result.frames += static_cast<sf_count_t>(n);
        if (inTail) result.tailFrames += static_cast<sf_count_t>(n);
        if (tailEnded) break;
        progress.update(result.frames);
    }
    progress.finish();
    result.processSeconds = std::chrono::duration<double>(busy).count();
    return result;
}

// Standard output gets the finished file only once the render succeeded, so
// a failed render writes nothing there either.
void copyToStdout(const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        throw HostError(std::string("cannot read back the render for standard output: ") + std::strerror(errno));
    std::string chunk(1 << 16, '\0');
    for (;;) {
        const std::size_t n = std::fread(chunk.data(), 1, chunk.size(), file);
        if (n == 0) break;
        try {
            writeAll(fileno(reportStream()), chunk.substr(0, n), "standard output");
        } catch (...) {
            std::fclose(file);
            throw;
        }
    }
    std::fclose(file);
}

std::string stdoutSpool()
{
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vst2host-stdout.wav";
}

struct Prepared {
    Instances inst;
    std::vector<AutomationLane> lanes;
    vst2::VstIntPtr reportedTail = 0; // effGetTailSize, when asked
};

// Loads the instances the layout needs, sets each up and resumes it. A
// plug-in may settle its channel counts only in resume (effMainsChanged), so
// the layout and every buffer follow the counts it gives once resumed; the
// instances of a per-channel layout must all agree on them.
Prepared prepare(const RenderOptions& o, const std::string& input, int fileChannels, double rate, const NoteSink& note,
                 bool askTail)
{
    const bool wide = o.precision == 64;
    Prepared p;
    p.lanes = parseAutomation(o.automate);
    p.inst.plugins.push_back(Plugin::load(o.plugin));
    Plugin& first = *p.inst.plugins.front();
    setUp(first, o, rate, wide);
    // Asked once the plug-in knows its rate and settings, before it runs.
    if (askTail) p.reportedTail = first.dispatch(vst2::effGetTailSize);
    const PluginChannels loaded{first.numInputs(), first.numOutputs()}; // only compared
    first.resume();
    const PluginChannels running = countsOf(first, o);
    if (!(running == loaded))
        note("'" + o.plugin + "' changed its channels when resumed, from " + loaded.text() + " to " + running.text() +
             "; rendering with the new ones");
    p.inst.layout = chooseLayout(o, input, fileChannels, running.ins, running.outs, note);
    for (int k = 1; k < p.inst.layout.instances; ++k) {
        p.inst.plugins.push_back(Plugin::load(o.plugin));
        Plugin& plugin = *p.inst.plugins.back();
        setUp(plugin, o, rate, wide);
        plugin.resume();
        const PluginChannels counts = countsOf(plugin, o);
        if (!(counts == running))
            throw HostError("'" + o.plugin + "' gives " + counts.text() + " in its instance " + std::to_string(k + 1) +
                            " but " + running.text() + " in the first; the instances of one render must agree");
    }
    resolveAutomation(p.lanes, first);
    return p;
}

} // namespace

void checkRenderUsage(const RenderOptions& o)
{
    // Standard input and output carry the audio; a state or a preset given
    // as "-" would be a file named "-", or a stream already taken.
    for (const auto& [given, name] : {std::pair{&o.state, "--state"},
                                      {&o.saveState, "--save-state"},
                                      {&o.preset, "--preset"},
                                      {&o.savePreset, "--save-preset"}})
        if (*given == "-")
            throw UsageError(std::string(name) +
                             " cannot be '-': only IN and OUT may be standard input or output; give a file name");
    parseTail(o.tail);
    parseAutomation(o.automate);
    if (!o.preset.empty()) presetNameIsBank(o.preset, "--preset");
    if (!o.savePreset.empty()) presetNameIsBank(o.savePreset, "--save-preset");
    if (o.flushDenormals && !flushDenormalsSupported())
        throw HostError("--flush-denormals is not supported on this processor");
}

void rehearseRender(const RenderOptions& o)
{
    // A file with as many channels as the plug-in has inputs: the checks
    // here are the ones every file would meet.
    auto probe = Plugin::load(o.plugin);
    const int ins = probe->numInputs();
    probe.reset();
    if (ins < 1) throw HostError("'" + o.plugin + "' takes no audio input, so there is nothing to render through it");
    constexpr double kRehearsalRate = 48000.0;
    Prepared p = prepare(
        o, o.inputs.front(), ins, kRehearsalRate, [](const std::string&) {}, false);
}

std::string renderJob(const RenderOptions& o, const std::string& input, const std::string& output, const NoteSink& note,
                      bool showProgress)
{
    const bool wide = o.precision == 64;
    const bool toStdout = output == "-";
    // Checked before the input is opened, so a wrong output name is
    // reported first; the samples follow the input's once it is open.
    renderOutputFormat(output, o.bits, SF_FORMAT_FLOAT);
    const TailSpec tail = parseTail(o.tail);
    const bool bankPreset = !o.savePreset.empty() && presetNameIsBank(o.savePreset, "--save-preset");
    if (toStdout && isatty(fileno(reportStream())))
        throw UsageError("refusing to write audio to a terminal; redirect standard output or name an output file");
    if (input == "-" && isatty(STDIN_FILENO))
        throw UsageError("refusing to read audio from a terminal; redirect standard input or name an input file");
    refuseSharedFiles(renderFiles(o, input, output));
    SoundFile in = SoundFile::openInput(input);
    const int fileChannels = in.info().channels;
    const int rate = in.info().samplerate;
    const sf_count_t declaredFrames = in.declaredFrames();
    const OutputFormat format = renderOutputFormat(output, o.bits, in.info().format);

    Prepared p = prepare(o, input, fileChannels, rate, note, tail.mode == TailSpec::PluginDefault);
    Plugin& first = *p.inst.plugins.front();
    const Layout& layout = p.inst.layout;

    sf_count_t fixedTail = 0;
    if (tail.mode == TailSpec::Seconds) {
        fixedTail = static_cast<sf_count_t>(std::llround(tail.seconds * rate));
    } else if (tail.mode == TailSpec::PluginDefault) {
        // Many plug-ins answer 1 for "no tail"; one frame is no tail either way.
        const vst2::VstIntPtr reported = p.reportedTail;
        const sf_count_t cap = static_cast<sf_count_t>(std::llround(kTailMaxSeconds * rate));
        if (reported > 1) fixedTail = std::min<sf_count_t>(static_cast<sf_count_t>(reported), cap);
        if (reported > cap)
            note("'" + o.plugin + "' reports a tail of " + std::to_string(reported) + " frames; rendering 60 s of it");
    }

    TempFile outTemp(toStdout ? stdoutSpool() : output);
    const std::string spoolPath = outTemp.path();
    SoundFile out = SoundFile::openWrite(outTemp.releaseFd(), toStdout ? "standard output" : output, format.sfFormat,
                                         layout.outChannels, rate);
    copyMetadata(in, out);
    SampleWriter writer(out, format, !o.noDither);
    LevelMeter inLevel(fileChannels, rate), outLevel(layout.outChannels, rate);

    const std::string inputName = input == "-" ? std::string("standard input") : "'" + input + "'";
    const RenderResult result = wide ? renderStream<double>(p.inst, in, writer, o, p.lanes, tail, fixedTail, inLevel,
                                                            outLevel, showProgress, inputName)
                                     : renderStream<float>(p.inst, in, writer, o, p.lanes, tail, fixedTail, inLevel,
                                                           outLevel, showProgress, inputName);
    for (auto& plugin : p.inst.plugins)
        plugin->suspend();
    out.close();
    if ((format.sfFormat & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV &&
        (format.kind == SampleKind::Float32 || format.kind == SampleKind::Float64))
        completeFloatWavHeader(spoolPath);

    // What the input hid: samples its header promised but the file does
    // not hold (a truncated download), samples that are not numbers.
    std::vector<std::pair<std::string, std::string>> inputFindings; // what, and what became of it
    if (declaredFrames > result.inputFrames)
        inputFindings.emplace_back(inputName + " is shorter than its header says: " + std::to_string(declaredFrames) +
                                       " frames declared, " + std::to_string(result.inputFrames) + " read",
                                   "; rendered what it holds");
    if (result.inputNonFinite.first >= 0)
        inputFindings.emplace_back("the input has " + result.inputNonFinite.text(),
                                   ", passed to the plug-in as they are");
    for (const auto& [finding, fate] : inputFindings) {
        if (o.strict) throw HostError(finding + "; nothing written (--strict)");
        note("warning: " + finding + fate);
    }
    const OutputStats& stats = writer.stats();
    if (!stats.clean()) {
        const std::string what = stats.describe(writer.sanitizes(), !o.strict);
        if (o.strict) throw HostError(what + "; nothing written (--strict)");
        note("warning: " + what);
    }
    if (result.tailCut) note("warning: the tail was still above -120 dBFS after 60 s; cut there");
    // A text written past every buffer a host gives would corrupt a host
    // with buffers of the usual size; the audio is unharmed, so it warns.
    for (const std::string& fault : first.textFaults())
        note("warning: text buffer overrun: " + fault);

    std::unique_ptr<TempFile> stateTemp, presetTemp;
    if (!o.saveState.empty()) {
        stateTemp = std::make_unique<TempFile>(o.saveState);
        writeAll(stateTemp->fd(), first.getChunk(), o.saveState);
    }
    if (!o.savePreset.empty()) {
        presetTemp = std::make_unique<TempFile>(o.savePreset);
        writeAll(presetTemp->fd(), makePreset(first, bankPreset), o.savePreset);
    }
    if (toStdout)
        copyToStdout(spoolPath);
    else
        outTemp.commit();
    if (stateTemp) stateTemp->commit();
    if (presetTemp) presetTemp->commit();
    p.inst.plugins.clear();

    const double seconds = static_cast<double>(result.frames) / rate;
    // Only the time inside the plug-in's process calls is counted.
    char speed[80];
    if (result.processSeconds > 0.0)
        std::snprintf(speed, sizeof speed, "%.1fx real time in the plug-in (file I/O excluded)",
                      seconds / result.processSeconds);
    else
        std::snprintf(speed, sizeof speed, "n/a real time");
    char tailText[48] = "";
    if (result.tailFrames > 0)
        std::snprintf(tailText, sizeof tailText, ", %.2f s of it tail", static_cast<double>(result.tailFrames) / rate);
    char line[512];
    std::snprintf(line, sizeof line,
                  "%lld frames (%.2f s at %d Hz%s, %d -> %d ch, %d-bit float processing, %s file) | in: peak %s, %s | "
                  "out: peak %s, %s | %s",
                  static_cast<long long>(result.frames), seconds, rate, tailText, fileChannels, layout.outChannels,
                  o.precision, sampleFormatName(format.kind), inLevel.peakText().c_str(),
                  inLevel.loudnessText().c_str(), outLevel.peakText().c_str(), outLevel.loudnessText().c_str(), speed);
    return line;
}

} // namespace vst2host
