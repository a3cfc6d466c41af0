// The Plugin wrapper: every call into a plug-in's code goes through here, so
// the wrapper is also the one place that records which call is running (for
// the crash report) and that sets the processor's denormal mode.
#include "plugin_host.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "fp_mode.h"
#include "opcodes.h"

namespace vst2host {
namespace {

using vst2::VstInt32;
using vst2::VstIntPtr;

// The callback only receives the AEffect pointer, so live plug-ins are found
// in this table. During VSTPluginMain the record does not exist yet (most
// plug-ins pass null, some pass a half-built record), so the instance being
// loaded answers for any pointer the table does not know.
std::mutex gRegistryMutex;
std::vector<std::pair<vst2::AEffect*, Plugin*>> gRegistry;
thread_local Plugin* gLoading = nullptr;

// Initial-exec: the signal handler reads it, and must not trigger the lazy
// allocation of a dynamic TLS block.
thread_local volatile PluginCall gCall __attribute__((tls_model("initial-exec")));
// Plug-in calls running on any thread, so that an exit() from a thread of
// the plug-in's own is recognised too. Lock-free, readable anywhere.
std::atomic<int> gCallsInFlight{0};
static_assert(std::atomic<int>::is_always_lock_free);

// Marks the thread as inside one plug-in call for its lifetime; nests, so a
// call made while another is recorded restores the outer one afterwards.
class CallScope {
public:
    CallScope(const char* call, const std::string& path, long long frame = -1) noexcept
        : call_(gCall.call),
          path_(gCall.path),
          frame_(gCall.frame)
    {
        gCall.path = path.c_str();
        gCall.frame = frame;
        gCall.call = call;
        gCallsInFlight.fetch_add(1, std::memory_order_relaxed);
    }
    ~CallScope()
    {
        gCallsInFlight.fetch_sub(1, std::memory_order_relaxed);
        gCall.call = call_;
        gCall.frame = frame_;
        gCall.path = path_;
    }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

private:
    const char* call_;
    const char* path_;
    long long frame_;
};

Plugin* findPlugin(vst2::AEffect* effect)
{
    if (effect != nullptr) {
        std::lock_guard<std::mutex> lock(gRegistryMutex);
        for (auto& entry : gRegistry)
            if (entry.first == effect) return entry.second;
    }
    return gLoading;
}

void copyText(void* ptr, const char* text, std::size_t capacity)
{
    if (ptr == nullptr) return;
    std::snprintf(static_cast<char*>(ptr), capacity, "%s", text);
}

// Host capabilities: say yes only to what this host really does.
int hostCanDo(const char* what)
{
    if (what == nullptr) return 0;
    static const char* const yes[] = {"startStopProcess"};
    static const char* const no[] = {"sendVstEvents",
                                     "sendVstMidiEvent",
                                     "sendVstTimeInfo",
                                     "receiveVstEvents",
                                     "receiveVstMidiEvent",
                                     "reportConnectionChanges",
                                     "acceptIOChanges",
                                     "sizeWindow",
                                     "offline",
                                     "openFileSelector",
                                     "closeFileSelector",
                                     "editFile",
                                     "shellCategory",
                                     "sendVstMidiEventFlagIsRealtime"};
    for (const char* y : yes)
        if (std::strcmp(what, y) == 0) return 1;
    for (const char* n : no)
        if (std::strcmp(what, n) == 0) return -1;
    return 0;
}

extern "C" VstIntPtr VSTCALLBACK hostCallback(vst2::AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                                              void* ptr, float opt)
{
    if (opcode == vst2::audioMasterVersion) return vst2::kVstVersion;
    Plugin* plugin = findPlugin(effect);
    if (plugin != nullptr) return plugin->onHostRequest(opcode, index, value, ptr, opt);
    // A request with no plug-in we know of: the safe defaults.
    switch (opcode) {
    case vst2::audioMasterGetSampleRate: return 44100;
    case vst2::audioMasterGetBlockSize: return 512;
    case vst2::audioMasterGetVendorString: copyText(ptr, kHostVendor, vst2::kVstMaxVendorStrLen); return 1;
    case vst2::audioMasterGetProductString: copyText(ptr, kHostProduct, vst2::kVstMaxProductStrLen); return 1;
    case vst2::audioMasterGetVendorVersion: return kHostVendorVersion;
    case vst2::audioMasterCanDo: return hostCanDo(static_cast<const char*>(ptr));
    default: return 0;
    }
}

std::string boundedText(const char* buffer)
{
    std::string s(buffer, strnlen(buffer, kMaxTextLength));
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return s;
}

} // namespace

const volatile PluginCall& currentPluginCall() noexcept
{
    return gCall;
}

int pluginCallsInFlight() noexcept
{
    return gCallsInFlight.load(std::memory_order_relaxed);
}

const char* opcodeName(VstInt32 opcode) noexcept
{
    if (opcode < 0 || opcode >= kUnknownOpcode) return nullptr;
    return kOpcodes[opcode].name;
}

std::unique_ptr<Plugin> Plugin::load(const std::string& path)
{
    std::unique_ptr<Plugin> plugin(new Plugin());
    plugin->path_ = path;
    // A bare file name would send dlopen searching the library path; a host
    // opens the file it was given.
    const std::string openPath = path.find('/') == std::string::npos ? "./" + path : path;
    // dlopen would wait forever on a FIFO with no writer, and read a device
    // without end: only a regular file can be a library.
    struct stat st {};
    if (stat(openPath.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        throw HostError("cannot load '" + path +
                        "': " + (S_ISDIR(st.st_mode) ? "it is a directory" : "it is not a regular file"));
    dlerror();
    {
        // The library's static constructors run inside dlopen.
        CallScope scope("dlopen", plugin->path_);
        plugin->library_ = dlopen(openPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    if (plugin->library_ == nullptr) {
        const char* reason = dlerror();
        throw HostError("cannot load '" + path + "': " + (reason ? reason : "unknown loader error"));
    }
    void* symbol = dlsym(plugin->library_, "VSTPluginMain");
    if (symbol == nullptr) symbol = dlsym(plugin->library_, "main");
    if (symbol == nullptr) throw HostError("'" + path + "' has no VST entry point (neither VSTPluginMain nor main)");

    auto entry = reinterpret_cast<vst2::VSTPluginMainProc>(symbol);
    gLoading = plugin.get();
    vst2::AEffect* effect = nullptr;
    {
        CallScope scope("VSTPluginMain", plugin->path_);
        effect = entry(&hostCallback);
    }
    gLoading = nullptr;
    if (effect == nullptr) throw HostError("'" + path + "': the entry point returned no effect");
    if (effect->magic != vst2::kEffectMagic) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%08x", static_cast<unsigned>(effect->magic));
        throw HostError("'" + path + "' is not a VST 2.4 plug-in: its record has magic " + hex + " instead of 'VstP'");
    }
    if (effect->dispatcher == nullptr) throw HostError("'" + path + "': the effect has no dispatcher");
    plugin->effect_ = effect;
    {
        std::lock_guard<std::mutex> lock(gRegistryMutex);
        gRegistry.emplace_back(effect, plugin.get());
    }
    plugin->dispatch(vst2::effOpen);
    plugin->opened_ = true;
    return plugin;
}

Plugin::~Plugin()
{
    if (effect_ != nullptr) {
        if (running_) suspend();
        if (opened_) dispatch(vst2::effClose);
        std::lock_guard<std::mutex> lock(gRegistryMutex);
        gRegistry.erase(
            std::remove_if(gRegistry.begin(), gRegistry.end(), [this](const auto& e) { return e.second == this; }),
            gRegistry.end());
    }
    effect_ = nullptr; // effClose has freed it
    if (library_ != nullptr) {
        CallScope scope("dlclose", path_); // static destructors
        dlclose(library_);
    }
}

VstIntPtr Plugin::dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    const char* name = opcodeName(opcode);
    CallScope scope(name != nullptr ? name : "the dispatcher", path_);
    return effect_->dispatcher(effect_, opcode, index, value, ptr, opt);
}

std::string Plugin::text(VstInt32 opcode, VstInt32 index)
{
    std::vector<char> buffer(kTextBufferSize, '\0');
    dispatch(opcode, index, 0, buffer.data());
    buffer.back() = '\0';
    return boundedText(buffer.data());
}

int Plugin::canDo(const std::string& what)
{
    // A writable copy: the plug-in gets a char*, and some treat it as theirs.
    std::vector<char> buffer(kTextBufferSize, '\0');
    std::snprintf(buffer.data(), buffer.size(), "%s", what.c_str());
    const VstIntPtr answer = dispatch(vst2::effCanDo, 0, 0, buffer.data());
    return answer > 0 ? 1 : answer < 0 ? -1 : 0;
}

float Plugin::getParameter(int index)
{
    CallScope scope("getParameter", path_);
    return effect_->getParameter != nullptr ? effect_->getParameter(effect_, index) : 0.0f;
}

void Plugin::setParameter(int index, float value)
{
    CallScope scope("setParameter", path_);
    if (effect_->setParameter != nullptr) effect_->setParameter(effect_, index, value);
}

void Plugin::configure(double sampleRate, int maxBlockSize)
{
    sampleRate_ = sampleRate;
    blockSize_ = maxBlockSize;
    dispatch(vst2::effSetSampleRate, 0, 0, nullptr, static_cast<float>(sampleRate));
    dispatch(vst2::effSetBlockSize, 0, maxBlockSize);
}

void Plugin::setPrecision(bool doublePrecision)
{
    dispatch(vst2::effSetProcessPrecision, 0,
             doublePrecision ? vst2::kVstProcessPrecision64 : vst2::kVstProcessPrecision32);
}

void Plugin::resume()
{
    if (running_) return;
    ScopedFlushDenormals fp(flushDenormals_);
    dispatch(vst2::effMainsChanged, 0, 1);
    dispatch(vst2::effStartProcess);
    running_ = true;
    frames_ = 0;
}

void Plugin::suspend()
{
    if (!running_) return;
    ScopedFlushDenormals fp(flushDenormals_);
    dispatch(vst2::effStopProcess);
    dispatch(vst2::effMainsChanged, 0, 0);
    running_ = false;
}

void Plugin::process(float** inputs, float** outputs, int frames)
{
    ScopedFlushDenormals fp(flushDenormals_);
    if (effect_->processReplacing != nullptr && (hasFlag(vst2::effFlagsCanReplacing) || effect_->process == nullptr)) {
        CallScope scope("processReplacing", path_, frames_);
        effect_->processReplacing(effect_, inputs, outputs, frames);
    } else if (effect_->process != nullptr) {
        for (int c = 0; c < effect_->numOutputs; ++c)
            std::fill(outputs[c], outputs[c] + frames, 0.0f);
        CallScope scope("process", path_, frames_);
        effect_->process(effect_, inputs, outputs, frames);
    } else {
        throw HostError("'" + path_ + "' has no process function");
    }
    frames_ += frames;
}

void Plugin::process(double** inputs, double** outputs, int frames)
{
    if (!canDoublePrecision()) throw HostError("'" + path_ + "' cannot process 64-bit audio");
    ScopedFlushDenormals fp(flushDenormals_);
    {
        CallScope scope("processDoubleReplacing", path_, frames_);
        effect_->processDoubleReplacing(effect_, inputs, outputs, frames);
    }
    frames_ += frames;
}

std::string Plugin::getChunk()
{
    if (!hasFlag(vst2::effFlagsProgramChunks))
        throw HostError("'" + path_ + "' keeps no state chunk (no effFlagsProgramChunks)");
    void* data = nullptr;
    const VstIntPtr size = dispatch(vst2::effGetChunk, 0, 0, &data);
    if (size < 0 || (size > 0 && data == nullptr)) throw HostError("'" + path_ + "' returned no state chunk");
    return std::string(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

void Plugin::setChunk(const std::string& data)
{
    if (!hasFlag(vst2::effFlagsProgramChunks))
        throw HostError("'" + path_ + "' keeps no state chunk (no effFlagsProgramChunks)");
    // The plug-in may keep the pointer only for the call; a private copy
    // protects the caller's string from a plug-in that writes into it.
    std::vector<char> copy(data.begin(), data.end());
    copy.push_back('\0');
    dispatch(vst2::effSetChunk, 0, static_cast<VstIntPtr>(data.size()), copy.data());
}

VstIntPtr Plugin::onHostRequest(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    (void)index;
    (void)value;
    (void)opt;
    switch (opcode) {
    case vst2::audioMasterVersion: return vst2::kVstVersion;
    case vst2::audioMasterCurrentId: return effect_ != nullptr ? effect_->uniqueID : 0;
    case vst2::audioMasterGetSampleRate: return static_cast<VstIntPtr>(sampleRate_);
    case vst2::audioMasterGetBlockSize: return blockSize_;
    case vst2::audioMasterGetVendorString: copyText(ptr, kHostVendor, vst2::kVstMaxVendorStrLen); return 1;
    case vst2::audioMasterGetProductString: copyText(ptr, kHostProduct, vst2::kVstMaxProductStrLen); return 1;
    case vst2::audioMasterGetVendorVersion: return kHostVendorVersion;
    case vst2::audioMasterCanDo: return hostCanDo(static_cast<const char*>(ptr));
    case vst2::audioMasterGetTime: return 0; // no transport: plug-ins must cope with null
    default: return 0;
    }
}

std::string fourCCText(vst2::VstInt32 id)
{
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const unsigned char c = static_cast<unsigned char>((static_cast<uint32_t>(id) >> shift) & 0xffu);
        if (c >= 0x20 && c < 0x7f) {
            s += static_cast<char>(c);
        } else {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02x", c);
            s += esc;
        }
    }
    return s;
}

std::string categoryName(vst2::VstIntPtr category)
{
    static const char* const names[] = {"Unknown",     "Effect",         "Synth",  "Analysis",
                                        "Mastering",   "Spacializer",    "RoomFx", "SurroundFx",
                                        "Restoration", "OfflineProcess", "Shell",  "Generator"};
    if (category >= 0 && category < static_cast<vst2::VstIntPtr>(sizeof names / sizeof names[0]))
        return names[category];
    return "Unknown (" + std::to_string(category) + ")";
}

} // namespace vst2host
