// The binary face of a CLAP plug-in, as far as a stereo effect and a small
// host need it: the entry record, the plug-in factory, the plug-in and host
// records, processing (audio buffers, events) and the audio-ports, params,
// state and latency extensions. Written from the interface's public facts
// (CLAP 1.2), not copied from any header. Host and plug-in agree on these
// layouts byte for byte: plain C types only, natural alignment, no packing,
// field order exactly as the interface defines it. Shared by the CLAP face
// (plugin/clap/) and its tests; it includes nothing of ours.
//
// Type names follow the project's style; field names keep the interface's,
// so each record can be read against the interface field by field.
#pragma once

#include <cstddef>
#include <cstdint>

// Every function pointer in every record uses the C calling convention; it
// differs from the default only on 32-bit Windows.
#if defined(_WIN32) || defined(__CYGWIN__)
#define CLAP_ABI __cdecl
#else
#define CLAP_ABI
#endif

namespace clap {

using Id = uint32_t;
inline constexpr Id kInvalidId = UINT32_MAX;

// Fixed text buffers, in bytes including the terminator.
inline constexpr std::size_t kNameSize = 256;
inline constexpr std::size_t kPathSize = 1024;

// The interface version this declaration follows. A peer is compatible when
// its major version is at least 1 (0.x were pre-releases); minor and
// revision are never compared.
struct Version {
    uint32_t major;
    uint32_t minor;
    uint32_t revision;
};
inline constexpr Version kVersion = {1, 2, 10};
constexpr bool versionIsCompatible(const Version& v) noexcept
{
    return v.major >= 1;
}

// Factory and extension identifiers, compared as whole strings.
inline constexpr char kPluginFactoryId[] = "clap.plugin-factory";
inline constexpr char kExtAudioPorts[] = "clap.audio-ports";
inline constexpr char kExtParams[] = "clap.params";
inline constexpr char kExtState[] = "clap.state";
inline constexpr char kExtLatency[] = "clap.latency";

struct Plugin;
struct Host;
struct Process;
struct PluginDescriptor;
struct EventTransport;  // never read by this effect: only pointed to

extern "C" {

// ---- Entry: the one exported data symbol, `clap_entry` ----------------------

struct PluginEntry {
    Version clap_version;
    bool(CLAP_ABI* init)(const char* plugin_path);
    void(CLAP_ABI* deinit)(void);
    const void*(CLAP_ABI* get_factory)(const char* factory_id);
};

// ---- Plug-in factory ----------------------------------------------------------

struct PluginFactory {
    uint32_t(CLAP_ABI* get_plugin_count)(const PluginFactory* factory);
    const PluginDescriptor*(CLAP_ABI* get_plugin_descriptor)(const PluginFactory* factory, uint32_t index);
    const Plugin*(CLAP_ABI* create_plugin)(const PluginFactory* factory, const Host* host, const char* plugin_id);
};

struct PluginDescriptor {
    Version clap_version;
    const char* id;  // mandatory, stable forever
    const char* name;
    const char* vendor;
    const char* url;
    const char* manual_url;
    const char* support_url;
    const char* version;
    const char* description;
    const char* const* features;  // ends with a null pointer
};

// ---- The plug-in and the host -------------------------------------------------

struct Plugin {
    const PluginDescriptor* desc;
    void* plugin_data;  // the plug-in's own
    bool(CLAP_ABI* init)(const Plugin* plugin);
    void(CLAP_ABI* destroy)(const Plugin* plugin);
    bool(CLAP_ABI* activate)(const Plugin* plugin, double sample_rate, uint32_t min_frames_count,
                             uint32_t max_frames_count);
    void(CLAP_ABI* deactivate)(const Plugin* plugin);
    bool(CLAP_ABI* start_processing)(const Plugin* plugin);
    void(CLAP_ABI* stop_processing)(const Plugin* plugin);
    void(CLAP_ABI* reset)(const Plugin* plugin);
    int32_t(CLAP_ABI* process)(const Plugin* plugin, const Process* process);
    const void*(CLAP_ABI* get_extension)(const Plugin* plugin, const char* id);
    void(CLAP_ABI* on_main_thread)(const Plugin* plugin);
};

struct Host {
    Version clap_version;
    void* host_data;  // the host's own
    const char* name;
    const char* vendor;
    const char* url;
    const char* version;
    const void*(CLAP_ABI* get_extension)(const Host* host, const char* extension_id);
    void(CLAP_ABI* request_restart)(const Host* host);
    void(CLAP_ABI* request_process)(const Host* host);
    void(CLAP_ABI* request_callback)(const Host* host);
};

// ---- Processing -----------------------------------------------------------------

// clap_process_status
inline constexpr int32_t kProcessError = 0;
inline constexpr int32_t kProcessContinue = 1;
inline constexpr int32_t kProcessContinueIfNotQuiet = 2;
inline constexpr int32_t kProcessTail = 3;
inline constexpr int32_t kProcessSleep = 4;

struct AudioBuffer {
    float** data32;   // one of these two is set
    double** data64;  // only on ports that support 64 bits, when the host chose them
    uint32_t channel_count;
    uint32_t latency;
    uint64_t constant_mask;  // a hint only: the buffer is always filled
};

struct EventHeader {
    uint32_t size;  // the whole event, header included
    uint32_t time;  // sample offset in the block
    uint16_t space_id;
    uint16_t type;
    uint32_t flags;
};

inline constexpr uint16_t kCoreEventSpaceId = 0;
inline constexpr uint16_t kEventParamValue = 5;
inline constexpr uint16_t kEventParamMod = 6;
inline constexpr uint32_t kEventIsLive = 1;
inline constexpr uint32_t kEventDontRecord = 2;

struct EventParamValue {
    EventHeader header;
    Id param_id;
    void* cookie;  // what params get_info gave, or null
    int32_t note_id;
    int16_t port_index;
    int16_t channel;
    int16_t key;
    double value;
};

struct EventParamMod {
    EventHeader header;
    Id param_id;
    void* cookie;
    int32_t note_id;
    int16_t port_index;
    int16_t channel;
    int16_t key;
    double amount;
};

struct InputEvents {
    void* ctx;
    uint32_t(CLAP_ABI* size)(const InputEvents* list);
    const EventHeader*(CLAP_ABI* get)(const InputEvents* list, uint32_t index);
};

struct OutputEvents {
    void* ctx;
    bool(CLAP_ABI* try_push)(const OutputEvents* list, const EventHeader* event);
};

struct Process {
    int64_t steady_time;
    uint32_t frames_count;
    const EventTransport* transport;
    const AudioBuffer* audio_inputs;
    AudioBuffer* audio_outputs;
    uint32_t audio_inputs_count;
    uint32_t audio_outputs_count;
    const InputEvents* in_events;
    const OutputEvents* out_events;
};

// ---- clap.audio-ports ---------------------------------------------------------

inline constexpr uint32_t kAudioPortIsMain = 1;
inline constexpr uint32_t kAudioPortSupports64Bits = 2;
inline constexpr uint32_t kAudioPortPrefers64Bits = 4;
inline constexpr uint32_t kAudioPortRequiresCommonSampleSize = 8;
inline constexpr char kPortStereo[] = "stereo";

struct AudioPortInfo {
    Id id;
    char name[kNameSize];
    uint32_t flags;
    uint32_t channel_count;
    const char* port_type;
    Id in_place_pair;
};

struct PluginAudioPorts {
    uint32_t(CLAP_ABI* count)(const Plugin* plugin, bool is_input);
    bool(CLAP_ABI* get)(const Plugin* plugin, uint32_t index, bool is_input, AudioPortInfo* info);
};

// ---- clap.params ------------------------------------------------------------------

inline constexpr uint32_t kParamIsStepped = 1u << 0;
inline constexpr uint32_t kParamIsHidden = 1u << 2;
inline constexpr uint32_t kParamIsReadonly = 1u << 3;
inline constexpr uint32_t kParamIsAutomatable = 1u << 5;
inline constexpr uint32_t kParamIsModulatable = 1u << 10;

inline constexpr uint32_t kParamRescanValues = 1;
inline constexpr uint32_t kParamRescanText = 2;
inline constexpr uint32_t kParamRescanInfo = 4;
inline constexpr uint32_t kParamRescanAll = 8;

struct ParamInfo {
    Id id;
    uint32_t flags;
    void* cookie;
    char name[kNameSize];
    char module[kPathSize];
    double min_value;
    double max_value;
    double default_value;
};

struct PluginParams {
    uint32_t(CLAP_ABI* count)(const Plugin* plugin);
    bool(CLAP_ABI* get_info)(const Plugin* plugin, uint32_t param_index, ParamInfo* param_info);
    bool(CLAP_ABI* get_value)(const Plugin* plugin, Id param_id, double* out_value);
    bool(CLAP_ABI* value_to_text)(const Plugin* plugin, Id param_id, double value, char* out_buffer,
                                  uint32_t out_buffer_capacity);
    bool(CLAP_ABI* text_to_value)(const Plugin* plugin, Id param_id, const char* param_value_text, double* out_value);
    void(CLAP_ABI* flush)(const Plugin* plugin, const InputEvents* in, const OutputEvents* out);
};

struct HostParams {
    void(CLAP_ABI* rescan)(const Host* host, uint32_t flags);
    void(CLAP_ABI* clear)(const Host* host, Id param_id, uint32_t flags);
    void(CLAP_ABI* request_flush)(const Host* host);
};

// ---- clap.state and its streams ---------------------------------------------------

// read: bytes read (> 0, maybe fewer than asked), 0 at the end, -1 on error.
struct IStream {
    void* ctx;
    int64_t(CLAP_ABI* read)(const IStream* stream, void* buffer, uint64_t size);
};

// write: bytes written (maybe fewer than asked), -1 on error.
struct OStream {
    void* ctx;
    int64_t(CLAP_ABI* write)(const OStream* stream, const void* buffer, uint64_t size);
};

struct PluginState {
    bool(CLAP_ABI* save)(const Plugin* plugin, const OStream* stream);
    bool(CLAP_ABI* load)(const Plugin* plugin, const IStream* stream);
};

// ---- clap.latency -----------------------------------------------------------------

struct PluginLatency {
    uint32_t(CLAP_ABI* get)(const Plugin* plugin);
};

}  // extern "C"

// The layouts as the interface defines them on 64-bit targets (LP64 and
// LLP64 alike). A slip here loads and then corrupts memory, so every record
// is pinned by size and by the offsets where padding or order could go wrong.
#if UINTPTR_MAX == UINT64_MAX
static_assert(sizeof(Version) == 12 && alignof(Version) == 4, "clap_version layout");

static_assert(sizeof(PluginEntry) == 40, "clap_plugin_entry layout");
static_assert(offsetof(PluginEntry, init) == 16, "clap_plugin_entry layout");
static_assert(offsetof(PluginEntry, deinit) == 24, "clap_plugin_entry layout");
static_assert(offsetof(PluginEntry, get_factory) == 32, "clap_plugin_entry layout");

static_assert(sizeof(PluginFactory) == 24, "clap_plugin_factory layout");
static_assert(offsetof(PluginFactory, get_plugin_descriptor) == 8, "clap_plugin_factory layout");
static_assert(offsetof(PluginFactory, create_plugin) == 16, "clap_plugin_factory layout");

static_assert(sizeof(PluginDescriptor) == 88, "clap_plugin_descriptor layout");
static_assert(offsetof(PluginDescriptor, id) == 16, "clap_plugin_descriptor layout");
static_assert(offsetof(PluginDescriptor, name) == 24, "clap_plugin_descriptor layout");
static_assert(offsetof(PluginDescriptor, vendor) == 32, "clap_plugin_descriptor layout");
static_assert(offsetof(PluginDescriptor, url) == 40, "clap_plugin_descriptor layout");
static_assert(offsetof(PluginDescriptor, manual_url) == 48, "clap_plugin_descriptor layout");
static_assert(offsetof(PluginDescriptor, support_url) == 56, "clap_plugin_descriptor layout");
static_assert(offsetof(PluginDescriptor, version) == 64, "clap_plugin_descriptor layout");
static_assert(offsetof(PluginDescriptor, description) == 72, "clap_plugin_descriptor layout");
static_assert(offsetof(PluginDescriptor, features) == 80, "clap_plugin_descriptor layout");

static_assert(sizeof(Plugin) == 96, "clap_plugin layout");
static_assert(offsetof(Plugin, plugin_data) == 8, "clap_plugin layout");
static_assert(offsetof(Plugin, init) == 16, "clap_plugin layout");
static_assert(offsetof(Plugin, destroy) == 24, "clap_plugin layout");
static_assert(offsetof(Plugin, activate) == 32, "clap_plugin layout");
static_assert(offsetof(Plugin, deactivate) == 40, "clap_plugin layout");
static_assert(offsetof(Plugin, start_processing) == 48, "clap_plugin layout");
static_assert(offsetof(Plugin, stop_processing) == 56, "clap_plugin layout");
static_assert(offsetof(Plugin, reset) == 64, "clap_plugin layout");
static_assert(offsetof(Plugin, process) == 72, "clap_plugin layout");
static_assert(offsetof(Plugin, get_extension) == 80, "clap_plugin layout");
static_assert(offsetof(Plugin, on_main_thread) == 88, "clap_plugin layout");

static_assert(sizeof(Host) == 88, "clap_host layout");
static_assert(offsetof(Host, host_data) == 16, "clap_host layout");
static_assert(offsetof(Host, name) == 24, "clap_host layout");
static_assert(offsetof(Host, vendor) == 32, "clap_host layout");
static_assert(offsetof(Host, url) == 40, "clap_host layout");
static_assert(offsetof(Host, version) == 48, "clap_host layout");
static_assert(offsetof(Host, get_extension) == 56, "clap_host layout");
static_assert(offsetof(Host, request_restart) == 64, "clap_host layout");
static_assert(offsetof(Host, request_process) == 72, "clap_host layout");
static_assert(offsetof(Host, request_callback) == 80, "clap_host layout");

static_assert(sizeof(AudioBuffer) == 32, "clap_audio_buffer layout");
static_assert(offsetof(AudioBuffer, data64) == 8, "clap_audio_buffer layout");
static_assert(offsetof(AudioBuffer, channel_count) == 16, "clap_audio_buffer layout");
static_assert(offsetof(AudioBuffer, latency) == 20, "clap_audio_buffer layout");
static_assert(offsetof(AudioBuffer, constant_mask) == 24, "clap_audio_buffer layout");

static_assert(sizeof(EventHeader) == 16 && alignof(EventHeader) == 4, "clap_event_header layout");
static_assert(offsetof(EventHeader, time) == 4, "clap_event_header layout");
static_assert(offsetof(EventHeader, space_id) == 8, "clap_event_header layout");
static_assert(offsetof(EventHeader, type) == 10, "clap_event_header layout");
static_assert(offsetof(EventHeader, flags) == 12, "clap_event_header layout");

static_assert(sizeof(EventParamValue) == 56, "clap_event_param_value layout");
static_assert(offsetof(EventParamValue, param_id) == 16, "clap_event_param_value layout");
static_assert(offsetof(EventParamValue, cookie) == 24, "clap_event_param_value layout");
static_assert(offsetof(EventParamValue, note_id) == 32, "clap_event_param_value layout");
static_assert(offsetof(EventParamValue, port_index) == 36, "clap_event_param_value layout");
static_assert(offsetof(EventParamValue, channel) == 38, "clap_event_param_value layout");
static_assert(offsetof(EventParamValue, key) == 40, "clap_event_param_value layout");
static_assert(offsetof(EventParamValue, value) == 48, "clap_event_param_value layout");
static_assert(sizeof(EventParamMod) == 56, "clap_event_param_mod layout");
static_assert(offsetof(EventParamMod, key) == 40, "clap_event_param_mod layout");
static_assert(offsetof(EventParamMod, amount) == 48, "clap_event_param_mod layout");

static_assert(sizeof(InputEvents) == 24, "clap_input_events layout");
static_assert(offsetof(InputEvents, size) == 8, "clap_input_events layout");
static_assert(offsetof(InputEvents, get) == 16, "clap_input_events layout");
static_assert(sizeof(OutputEvents) == 16, "clap_output_events layout");
static_assert(offsetof(OutputEvents, try_push) == 8, "clap_output_events layout");

static_assert(sizeof(Process) == 64, "clap_process layout");
static_assert(offsetof(Process, frames_count) == 8, "clap_process layout");
static_assert(offsetof(Process, transport) == 16, "clap_process layout");
static_assert(offsetof(Process, audio_inputs) == 24, "clap_process layout");
static_assert(offsetof(Process, audio_outputs) == 32, "clap_process layout");
static_assert(offsetof(Process, audio_inputs_count) == 40, "clap_process layout");
static_assert(offsetof(Process, audio_outputs_count) == 44, "clap_process layout");
static_assert(offsetof(Process, in_events) == 48, "clap_process layout");
static_assert(offsetof(Process, out_events) == 56, "clap_process layout");

static_assert(sizeof(AudioPortInfo) == 288, "clap_audio_port_info layout");
static_assert(offsetof(AudioPortInfo, name) == 4, "clap_audio_port_info layout");
static_assert(offsetof(AudioPortInfo, flags) == 260, "clap_audio_port_info layout");
static_assert(offsetof(AudioPortInfo, channel_count) == 264, "clap_audio_port_info layout");
static_assert(offsetof(AudioPortInfo, port_type) == 272, "clap_audio_port_info layout");
static_assert(offsetof(AudioPortInfo, in_place_pair) == 280, "clap_audio_port_info layout");
static_assert(sizeof(PluginAudioPorts) == 16, "clap_plugin_audio_ports layout");
static_assert(offsetof(PluginAudioPorts, get) == 8, "clap_plugin_audio_ports layout");

static_assert(sizeof(ParamInfo) == 1320, "clap_param_info layout");
static_assert(offsetof(ParamInfo, flags) == 4, "clap_param_info layout");
static_assert(offsetof(ParamInfo, cookie) == 8, "clap_param_info layout");
static_assert(offsetof(ParamInfo, name) == 16, "clap_param_info layout");
static_assert(offsetof(ParamInfo, module) == 272, "clap_param_info layout");
static_assert(offsetof(ParamInfo, min_value) == 1296, "clap_param_info layout");
static_assert(offsetof(ParamInfo, max_value) == 1304, "clap_param_info layout");
static_assert(offsetof(ParamInfo, default_value) == 1312, "clap_param_info layout");
static_assert(sizeof(PluginParams) == 48, "clap_plugin_params layout");
static_assert(offsetof(PluginParams, get_info) == 8, "clap_plugin_params layout");
static_assert(offsetof(PluginParams, get_value) == 16, "clap_plugin_params layout");
static_assert(offsetof(PluginParams, value_to_text) == 24, "clap_plugin_params layout");
static_assert(offsetof(PluginParams, text_to_value) == 32, "clap_plugin_params layout");
static_assert(offsetof(PluginParams, flush) == 40, "clap_plugin_params layout");
static_assert(sizeof(HostParams) == 24, "clap_host_params layout");
static_assert(offsetof(HostParams, clear) == 8, "clap_host_params layout");
static_assert(offsetof(HostParams, request_flush) == 16, "clap_host_params layout");

static_assert(sizeof(IStream) == 16 && offsetof(IStream, read) == 8, "clap_istream layout");
static_assert(sizeof(OStream) == 16 && offsetof(OStream, write) == 8, "clap_ostream layout");
static_assert(sizeof(PluginState) == 16 && offsetof(PluginState, load) == 8, "clap_plugin_state layout");
static_assert(sizeof(PluginLatency) == 8, "clap_plugin_latency layout");
#endif

static_assert(sizeof(bool) == 1, "the interface's bool is one byte");

}  // namespace clap
