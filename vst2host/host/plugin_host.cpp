// The Plugin wrapper: every call into a plug-in's code goes through here, so
// the wrapper is also the one place that records which call is running (for
// the crash report) and that sets the processor's denormal mode.
#include "host/plugin_host.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "host/fp_mode.h"
#include "host/opcodes.h"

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

std::string boundedText(const char* text, std::size_t length)
{
    std::string s(text, std::min(length, kMaxTextLength));
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return s;
}

// What a text buffer holds past the interface's limit before the call; a
// byte that differs afterwards was written by the plug-in.
constexpr unsigned char kTextPattern = 0xa5;

// kTextBufferSize bytes of memory a plug-in may scribble on, followed by a
// page it cannot touch.
class GuardedBuffer {
public:
    GuardedBuffer()
    {
        page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        mapped_ = kTextBufferSize + page_;
        void* p = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw HostError("cannot map a buffer for a text query");
        data_ = static_cast<char*>(p);
        mprotect(data_ + kTextBufferSize, page_, PROT_NONE);
    }
    ~GuardedBuffer() { munmap(data_, mapped_); }
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;
    char* data() noexcept { return data_; }

private:
    char* data_ = nullptr;
    std::size_t page_ = 0, mapped_ = 0;
};

std::string textFaultLine(const char* call, vst2::VstInt32 opcode, vst2::VstInt32 index, const TextReply& r)
{
    const bool perParameter =
        opcode == vst2::effGetParamName || opcode == vst2::effGetParamLabel || opcode == vst2::effGetParamDisplay;
    std::string line = call;
    if (perParameter) line += " (parameter " + std::to_string(index) + ")";
    line += " wrote " + std::to_string(r.written) + " bytes";
    line += r.terminated ? "" : " with no terminating zero";
    line += " (the interface allows " + std::to_string(r.limit + 1) + ", hosts commonly give " +
            std::to_string(kMaxTextLength + 1) + ")";
    return line;
}

} // namespace

const volatile PluginCall& currentPluginCall() noexcept
{
    return gCall;
}

std::size_t textLimit(VstInt32 opcode) noexcept
{
    switch (opcode) {
    case vst2::effGetParamName:
    case vst2::effGetParamLabel:
    case vst2::effGetParamDisplay: return vst2::kVstMaxParamStrLen;
    case vst2::effGetProgramName:
    case vst2::effGetProgramNameIndexed: return vst2::kVstMaxProgNameLen;
    case vst2::effGetEffectName: return vst2::kVstMaxEffectNameLen;
    case vst2::effGetVendorString: return vst2::kVstMaxVendorStrLen;
    case vst2::effGetProductString: return vst2::kVstMaxProductStrLen;
    default: return kMaxTextLength;
    }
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

TextReply Plugin::queryText(VstInt32 opcode, VstInt32 index)
{
    TextReply r;
    r.limit = textLimit(opcode);
    // Zeros where the interface lets the plug-in write, as hosts give them
    // (a plug-in that fills the limit exactly relies on the zero after it),
    // the pattern beyond.
    GuardedBuffer buffer;
    char* b = buffer.data();
    const std::size_t zeroed = r.limit + 1;
    std::memset(b, 0, zeroed);
    std::memset(b + zeroed, kTextPattern, kTextBufferSize - zeroed);
    dispatch(opcode, index, 0, b);
    // How far it wrote: the last byte that is not what was there before.
    std::size_t extent = kTextBufferSize;
    while (extent > zeroed && static_cast<unsigned char>(b[extent - 1]) == kTextPattern)
        --extent;
    if (extent == zeroed)
        while (extent > 0 && b[extent - 1] == '\0')
            --extent;
    // Within the zeroed part a zero follows what it wrote; past it, only a
    // zero it wrote itself ends the text.
    const std::size_t length = strnlen(b, std::max(extent, zeroed));
    r.terminated = length < std::max(extent, zeroed);
    r.written = r.terminated ? std::max(extent, length + 1) : extent;
    r.text = boundedText(b, length);
    if (r.overrun()) {
        const char* name = opcodeName(opcode);
        auto it = std::find_if(textFaults_.begin(), textFaults_.end(),
                               [opcode](const TextFault& f) { return f.opcode == opcode; });
        if (it == textFaults_.end())
            textFaults_.push_back(
                {opcode, 1, textFaultLine(name != nullptr ? name : "a text query", opcode, index, r)});
        else
            ++it->count;
    }
    return r;
}

std::string Plugin::text(VstInt32 opcode, VstInt32 index)
{
    return queryText(opcode, index).text;
}

std::vector<std::string> Plugin::textFaults() const
{
    std::vector<std::string> lines;
    for (const TextFault& f : textFaults_)
        lines.push_back(f.first +
                        (f.count > 1 ? "; " + std::to_string(f.count - 1) + " more of its texts overran too" : ""));
    return lines;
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
