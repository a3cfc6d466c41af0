// `render`: a sound file through one plug-in instance, block by block, at the
// file's own sample rate. The process holds exactly one instance and never
// touches rand(), so a plug-in that seeds itself from the C library sees the
// same sequence it would in a fresh host.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "file_io.h"
#include "fp_mode.h"
#include "levels.h"

namespace vst2host {
namespace {

// The buffer's type picks the overload, which lets renderStream be one template for both
// precisions. Counts are in frames, not samples: one stereo frame is two values.
sf_count_t readFrames(SNDFILE* f, float* data, sf_count_t n)
{
    return sf_readf_float(f, data, n);
}
sf_count_t readFrames(SNDFILE* f, double* data, sf_count_t n)
{
    return sf_readf_double(f, data, n);
}
// Returns the number of frames written, which the caller compares with the number it asked for.
sf_count_t writeFrames(SNDFILE* f, const float* data, sf_count_t n)
{
    return sf_writef_float(f, data, n);
}
sf_count_t writeFrames(SNDFILE* f, const double* data, sf_count_t n)
{
    return sf_writef_double(f, data, n);
}

// A progress bar on standard error, redrawn in place with a carriage return whenever the whole
// percentage changes.
class Progress {
public:
    // Shown only on a terminal and for inputs longer than ten seconds: at 44100 Hz, 441000 frames
    // stay silent and 441001 do not.
    Progress(sf_count_t total, int sampleRate)
        : total_(total), enabled_(isatty(STDERR_FILENO) && total > static_cast<sf_count_t>(sampleRate) * 10)
    {
    }
    void update(sf_count_t done)
    {
        if (!enabled_ || total_ <= 0) return;
        const int percent = static_cast<int>(done * 100 / total_);
        if (percent == shown_) return;
        shown_ = percent;
        constexpr int kWidth = 40;
        // Integer division rounds down: 37 percent fills 14 of the 40 cells and leaves 26 blank.
        const int filled = percent * kWidth / 100;
        std::fprintf(stderr, "\rrendering [%s%s] %3d%%", std::string(static_cast<std::size_t>(filled), '#').c_str(),
                     std::string(static_cast<std::size_t>(kWidth - filled), ' ').c_str(), percent);
        std::fflush(stderr);
    }
    void finish()
    {
        // Wipes the bar only if one was drawn. The 60 spaces cover its 57 columns at up to 100
        // percent.
        if (enabled_ && shown_ >= 0) std::fprintf(stderr, "\r%60s\r", "");
    }

private:
    sf_count_t total_;
    bool enabled_;
    // Starts at -1 so that the first update, even at 0 percent, differs and is drawn.
    int shown_ = -1;
};

struct RenderResult {
    sf_count_t frames = 0;
    double processSeconds = 0.0;
};

// Runs the whole input through the plug-in: read a block, split it into channels, process,
// interleave, write. T must match the precision set on the plug-in, and the plug-in must already
// be configured for this block size and resumed, as runRender does.
template <typename T>
RenderResult renderStream(Plugin& plugin, SoundFile& in, SoundFile& out, int block, LevelMeter& inLevel,
                          LevelMeter& outLevel)
{
    const int fileChannels = in.info().channels;
    const int ins = plugin.numInputs();
    const int outs = plugin.numOutputs();
    const std::size_t blockSize = static_cast<std::size_t>(block);

    std::vector<T> readBuffer(blockSize * static_cast<std::size_t>(fileChannels));
    std::vector<T> writeBuffer(blockSize * static_cast<std::size_t>(outs));
    // Every input and output gets its own buffer, even when a mono file feeds
    // two inputs: a plug-in may scribble over its inputs.
    std::vector<std::vector<T>> inBuffers(static_cast<std::size_t>(ins), std::vector<T>(blockSize));
    std::vector<std::vector<T>> outBuffers(static_cast<std::size_t>(outs), std::vector<T>(blockSize));
    // These pointers stay valid for the whole loop because the buffers are never resized after
    // this.
    std::vector<T*> inPtrs, outPtrs;
    for (auto& b : inBuffers)
        inPtrs.push_back(b.data());
    for (auto& b : outBuffers)
        outPtrs.push_back(b.data());
    // With fewer file channels than inputs, a mono file goes to the first two
    // inputs and everything else gets silence.
    const int fedInputs = fileChannels == 1 ? std::min(ins, 2) : fileChannels;

    RenderResult result;
    Progress progress(in.info().frames, in.info().samplerate);
    using Clock = std::chrono::steady_clock;
    Clock::duration busy{};
    for (;;) {
        // The last block may be short: 1000 frames with a block of 512 arrive as 512 and then 488,
        // and the plug-in is told the actual count.
        const sf_count_t got = readFrames(in.get(), readBuffer.data(), static_cast<sf_count_t>(block));
        // Both the end of the file and a read error stop the loop here; the sf_error test after it
        // tells them apart.
        if (got <= 0) break;
        const std::size_t n = static_cast<std::size_t>(got);
        inLevel.addInterleaved(readBuffer.data(), n, fileChannels);
        for (int c = 0; c < ins; ++c) {
            T* dst = inBuffers[static_cast<std::size_t>(c)].data();
            // A mono file feeding four inputs copies channel 0 to inputs 0 and 1 and silences 2
            // and 3.
            if (c < fedInputs) {
                const int src = fileChannels == 1 ? 0 : c;
                for (std::size_t i = 0; i < n; ++i)
                    dst[i] = readBuffer[i * static_cast<std::size_t>(fileChannels) + static_cast<std::size_t>(src)];
            } else {
                // Cleared again for each block, since the plug-in may have written into this
                // buffer during the previous call.
                std::fill(dst, dst + n, T(0));
            }
        }
        const auto start = Clock::now();
        plugin.process(inPtrs.data(), outPtrs.data(), static_cast<int>(n));
        busy += Clock::now() - start;
        for (int c = 0; c < outs; ++c) {
            const T* src = outBuffers[static_cast<std::size_t>(c)].data();
            // Frame i of channel c lands at i * outs + c, so with two outputs frame 3 of channel 1
            // is sample 7.
            for (std::size_t i = 0; i < n; ++i)
                writeBuffer[i * static_cast<std::size_t>(outs) + static_cast<std::size_t>(c)] = src[i];
        }
        outLevel.addInterleaved(writeBuffer.data(), n, outs);
        // A short count is treated as a failure, so a full disk does not pass for a finished
        // render.
        if (writeFrames(out.get(), writeBuffer.data(), got) != got)
            throw HostError(std::string("cannot write the output: ") + sf_strerror(out.get()));
        result.frames += got;
        progress.update(result.frames);
    }
    if (sf_error(in.get()) != SF_ERR_NO_ERROR)
        throw HostError(std::string("cannot read the input: ") + sf_strerror(in.get()));
    progress.finish();
    result.processSeconds = std::chrono::duration<double>(busy).count();
    return result;
}

// Keeps writing until all of `data` is out, because write() may accept only part of it or be
// interrupted by a signal. `name` serves the error message alone, and committing the file is left
// to the caller.
void writeAll(TempFile& temp, const std::string& data, const std::string& name)
{
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(temp.fd(), data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw HostError("cannot write '" + name + "': " + std::strerror(errno));
        }
        done += static_cast<std::size_t>(n);
    }
}

} // namespace

// Checks the options and files, loads and prepares the plug-in, renders into a temporary file, and
// commits only once everything has been written. An exception before that point reaches no commit
// call.
int runRender(const RenderOptions& o)
{
    const bool wide = o.precision == 64;
    if (o.flushDenormals && !flushDenormalsSupported())
        throw HostError("--flush-denormals is not supported on this processor");
    const int format = outputFormatFor(o.output, wide);
    SoundFile in = SoundFile::openRead(o.input);
    refuseSameFile(o.input, o.output);
    if (!o.saveState.empty()) {
        refuseSameFile(o.input, o.saveState);
        refuseSameFile(o.output, o.saveState);
    }
    const int fileChannels = in.info().channels;
    const int rate = in.info().samplerate;

    auto plugin = Plugin::load(o.plugin);
    const int ins = plugin->numInputs();
    const int outs = plugin->numOutputs();
    if (outs < 1) throw HostError("'" + o.plugin + "' has no audio outputs");
    // renderStream relies on this: with no more file channels than inputs, each file channel has
    // an input to go to.
    if (fileChannels > ins)
        throw HostError(
            "'" + o.input + "' has " + std::to_string(fileChannels) + " channels but '" + o.plugin + "' takes " +
            (ins == 0 ? std::string("no audio input") : std::to_string(ins) + (ins == 1 ? " input" : " inputs")));
    if (wide && !plugin->canDoublePrecision())
        throw HostError("'" + o.plugin +
                        "' cannot process 64-bit audio (no effFlagsCanDoubleReplacing); use --precision 32");
    if (fileChannels == 1 && ins >= 2)
        std::fprintf(stderr, "vst2host: '%s' is mono: feeding it to both inputs of the plug-in\n", o.input.c_str());
    else if (fileChannels < ins)
        std::fprintf(stderr, "vst2host: '%s' has %d channels: plug-in inputs %d..%d get silence\n", o.input.c_str(),
                     fileChannels, fileChannels + 1, ins);

    // Reads never exceed o.block, so the size announced here is an upper limit for each process
    // call. The precision set next has to agree with the renderStream instance chosen below.
    plugin->configure(rate, o.block);
    plugin->setPrecision(wide);
    if (!o.state.empty()) {
        const std::string data = readWholeFile(o.state);
        const std::string current = plugin->getChunk();
        // Only the length is compared, against the chunk the plug-in returns after being
        // configured.
        if (data.size() != current.size())
            throw HostError("state file '" + o.state + "' is " + std::to_string(data.size()) +
                            " bytes but the plug-in's state is " + std::to_string(current.size()) + " bytes");
        plugin->setChunk(data);
    }
    // Applied after the state chunk, so a --param value overrides what the state file set.
    applyParameters(*plugin, o.params);
    plugin->setFlushDenormals(o.flushDenormals);

    TempFile outTemp(o.output);
    // The SoundFile takes over the temporary file's descriptor and has to be closed before the
    // commit, as libsndfile completes the header on closing.
    SoundFile out = SoundFile::openWrite(outTemp.releaseFd(), o.output, format, outs, rate);
    LevelMeter inLevel(fileChannels, rate), outLevel(outs, rate);

    plugin->resume();
    const RenderResult result = wide ? renderStream<double>(*plugin, in, out, o.block, inLevel, outLevel)
                                     : renderStream<float>(*plugin, in, out, o.block, inLevel, outLevel);
    plugin->suspend();
    out.close();

    // The state is read after the render, so it includes what processing changed. Both files are
    // fully written before either is committed; if writing the state fails, the audio output is
    // not committed either.
    if (!o.saveState.empty()) {
        TempFile stateTemp(o.saveState);
        writeAll(stateTemp, plugin->getChunk(), o.saveState);
        outTemp.commit();
        stateTemp.commit();
    } else {
        outTemp.commit();
    }
    // Destroys the instance now rather than at the end of the function, so its teardown is over
    // before the report is printed.
    plugin.reset();

    const double seconds = static_cast<double>(result.frames) / rate;
    // Only the time inside the plug-in's process calls is counted.
    char speed[80];
    // An input with no frames never reaches the plug-in and leaves the time at zero, which must
    // not be divided by. Otherwise, 10 s of audio processed in 0.5 s reads as 20.0x.
    if (result.processSeconds > 0.0)
        std::snprintf(speed, sizeof speed, "%.1fx real time in the plug-in (file I/O excluded)",
                      seconds / result.processSeconds);
    else
        std::snprintf(speed, sizeof speed, "n/a real time");
    std::fprintf(reportStream(),
                 "%lld frames (%.2f s at %d Hz, %d -> %d ch, %d-bit) | in: peak %s, %s | out: peak %s, %s | %s\n",
                 static_cast<long long>(result.frames), seconds, rate, fileChannels, outs, o.precision,
                 inLevel.peakText().c_str(), inLevel.loudnessText().c_str(), outLevel.peakText().c_str(),
                 outLevel.loudnessText().c_str(), speed);
    return 0;
}

} // namespace vst2host
