// Loading and driving one VST 2.4 plug-in the way a host does: dlopen, the
// entry point, the host callback, and the dispatcher calls that bracket audio.
// Shared by every vst2host subcommand (and by anything else that needs to talk
// to a plug-in binary), so it knows nothing about files or command lines.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "errors.h"
#include "vst2/aeffect.h"

namespace vst2host {

// Texts read back from a plug-in are cut at this many bytes. Plug-ins
// commonly write past the interface's limits (8 characters for a parameter's
// name, label and display, 24 for a program name, 32 for the effect name, 64
// for vendor and product), names such as "Threshold" included, and hosts
// show them; a text that does not end within this many bytes (a terminator
// at most at kMaxTextLength) would overrun the buffers hosts commonly give.
inline constexpr std::size_t kMaxTextLength = 255;
// Every buffer a plug-in writes a text into, or reads one from, is this
// large: far beyond any text a plug-in means to write, so that only a
// runaway copy reaches its end, and then it meets an unmapped page (a crash
// in that call, reported as the plug-in's) rather than the host's heap.
inline constexpr std::size_t kTextBufferSize = 64 * 1024;

// What a plug-in wrote for one text query.
struct TextReply {
    std::string text;        // at most kMaxTextLength bytes, control characters as '?'
    std::size_t limit = 0;   // the interface's limit for the query, in characters
    std::size_t written = 0; // bytes it wrote, its terminator included
    bool terminated = true;  // a zero byte ended what it wrote
    // Longer than the interface allows, though within what hosts give.
    bool beyondLimit() const noexcept { return written > limit + 1; }
    // Past what any host can be expected to give, or with no terminator:
    // a host with a buffer of the usual size would be corrupted or read on.
    bool overrun() const noexcept { return !terminated || written > kMaxTextLength + 1; }
};

// The interface's limit for the text an opcode asks for (without the
// terminator): 8, 24, 32 or 64; kMaxTextLength for any other opcode.
std::size_t textLimit(vst2::VstInt32 opcode) noexcept;

// What the host callback answers when a plug-in asks about us.
inline constexpr const char* kHostVendor = "Fernquill";
inline constexpr const char* kHostProduct = "vst2host";
inline constexpr vst2::VstInt32 kHostVendorVersion = 1000;

// What the calling thread is asking of a plug-in at this moment, so that a
// signal handler can say where a plug-in crashed. Written before every call
// into the plug-in's code and restored after it; fixed data only, never
// allocated, so it can be read from inside a signal handler.
struct PluginCall {
    const char* call = nullptr; // "processReplacing", "effGetTailSize", ...; null outside plug-in code
    const char* path = nullptr; // the library, as the user named it
    long long frame = -1;       // audio calls: first frame of the block, counted from resume(); else -1
};
// The calling thread's record; async-signal-safe to read.
const volatile PluginCall& currentPluginCall() noexcept;
// How many plug-in calls are running now, on every thread together.
int pluginCallsInFlight() noexcept;

// The name of a dispatcher opcode ("effGetTailSize"), or null if unknown.
const char* opcodeName(vst2::VstInt32 opcode) noexcept;

class Plugin {
public:
    // dlopen()s the library, calls VSTPluginMain (or the legacy `main`),
    // checks the record and sends effOpen. Throws HostError on any failure.
    static std::unique_ptr<Plugin> load(const std::string& path);
    ~Plugin();

    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    vst2::AEffect& effect() noexcept { return *effect_; }
    const std::string& path() const noexcept { return path_; }

    vst2::VstIntPtr dispatch(vst2::VstInt32 opcode, vst2::VstInt32 index = 0, vst2::VstIntPtr value = 0,
                             void* ptr = nullptr, float opt = 0.0f);
    // Runs a text query (effGetParamName, effGetEffectName, ...) into a
    // buffer of kTextBufferSize bytes: zeros up to the interface's limit, a
    // pattern after it to see how far the plug-in wrote, and an unmapped
    // page after that. Every text query of the tool goes through here. An
    // overrun is remembered in textFaults().
    TextReply queryText(vst2::VstInt32 opcode, vst2::VstInt32 index = 0);
    // queryText's text.
    std::string text(vst2::VstInt32 opcode, vst2::VstInt32 index = 0);
    // One line for each query opcode a text overran in (TextReply::overrun),
    // naming the first such text, in the order they happened.
    std::vector<std::string> textFaults() const;
    // effCanDo: 1 yes, -1 no, 0 don't know (anything else is folded to 0).
    int canDo(const std::string& what);

    int numInputs() const noexcept { return effect_->numInputs; }
    int numOutputs() const noexcept { return effect_->numOutputs; }
    int numParams() const noexcept { return effect_->numParams; }
    bool hasFlag(vst2::VstInt32 flag) const noexcept { return (effect_->flags & flag) != 0; }
    bool canDoublePrecision() const noexcept
    {
        return hasFlag(vst2::effFlagsCanDoubleReplacing) && effect_->processDoubleReplacing != nullptr;
    }

    float getParameter(int index);
    void setParameter(int index, float value);

    // effSetSampleRate and effSetBlockSize; only while suspended.
    void configure(double sampleRate, int maxBlockSize);
    double sampleRate() const noexcept { return sampleRate_; }
    int blockSize() const noexcept { return blockSize_; }
    // effSetProcessPrecision; only while suspended.
    void setPrecision(bool doublePrecision);

    // effMainsChanged 1 / 0 (plus effStartProcess / effStopProcess).
    void resume();
    void suspend();
    bool running() const noexcept { return running_; }
    // Frames handed to the process calls since the last resume().
    long long framesProcessed() const noexcept { return frames_; }

    // With flush-to-zero on, every call into the plug-in's audio code runs
    // with FTZ and DAZ set and the caller's mode is restored afterwards.
    void setFlushDenormals(bool on) noexcept { flushDenormals_ = on; }

    // Replacing process calls; `inputs`/`outputs` hold numInputs()/numOutputs()
    // channel pointers of at least `frames` samples each. A plug-in without
    // processReplacing gets the old accumulating call on zeroed outputs.
    void process(float** inputs, float** outputs, int frames);
    void process(double** inputs, double** outputs, int frames);

    // effGetChunk / effSetChunk on the bank (index 0). Throw if the plug-in
    // does not keep its state in chunks.
    std::string getChunk();
    void setChunk(const std::string& data);

    // Used by the host callback.
    vst2::VstIntPtr onHostRequest(vst2::VstInt32 opcode, vst2::VstInt32 index, vst2::VstIntPtr value, void* ptr,
                                  float opt);

private:
    Plugin() = default;

    std::string path_;
    void* library_ = nullptr;
    vst2::AEffect* effect_ = nullptr;
    bool opened_ = false;
    bool running_ = false;
    bool flushDenormals_ = false;
    double sampleRate_ = 44100.0;
    int blockSize_ = 512;
    long long frames_ = 0;
    struct TextFault {
        vst2::VstInt32 opcode;
        int count;
        std::string first;
    };
    std::vector<TextFault> textFaults_;
};

// Four characters of a unique id, with unprintable bytes escaped.
std::string fourCCText(vst2::VstInt32 id);
// The name of an effGetPlugCategory answer ("Effect", "Synth", ...).
std::string categoryName(vst2::VstIntPtr category);

} // namespace vst2host
