// The CLAP driver: the face reached through `clap_entry` alone, as a CLAP
// host reaches it (our own declarations in clap/clap.h): the factory, one
// plug-in record, its audio-ports, params, state and latency extensions.
// Values a host sets while processing travel as parameter events at the
// start of the next block; while inactive they go through params.flush.
#include <cstring>
#include <limits>
#include <vector>

#include "clap/clap.h"
#include "wintest/face.h"
#include "wintest/signals.h"

namespace wintest {

namespace {

Report* gReport = nullptr;  // for the host's callbacks

void CLAP_ABI hostRescan(const clap::Host* /*host*/, uint32_t flags)
{
    if (gReport != nullptr) {
        gReport->key("callback rescan");
        gReport->dec(flags);
        gReport->end();
    }
}
void CLAP_ABI hostClear(const clap::Host* /*host*/, clap::Id /*id*/, uint32_t /*flags*/)
{
}
void CLAP_ABI hostRequestFlush(const clap::Host* /*host*/)
{
}
const clap::HostParams kHostParams = {hostRescan, hostClear, hostRequestFlush};

const void* CLAP_ABI hostExtension(const clap::Host* /*host*/, const char* id)
{
    if (gReport != nullptr) {
        gReport->key("callback extension");
        gReport->text(id != nullptr ? id : "(null)");
        gReport->end();
    }
    return id != nullptr && std::strcmp(id, clap::kExtParams) == 0 ? &kHostParams : nullptr;
}
void CLAP_ABI hostRequest(const clap::Host* /*host*/)
{
}

const clap::Host kHost = {clap::kVersion, nullptr, "fernquill wintest", "Fernquill", "", "1",
                          hostExtension,  hostRequest, hostRequest, hostRequest};

// ---- Host-side lists and streams ------------------------------------------------

struct EventList {
    std::vector<clap::EventParamValue> events;
    clap::InputEvents in{this, size, get};

    static uint32_t CLAP_ABI size(const clap::InputEvents* list)
    {
        return static_cast<uint32_t>(static_cast<const EventList*>(list->ctx)->events.size());
    }
    static const clap::EventHeader* CLAP_ABI get(const clap::InputEvents* list, uint32_t index)
    {
        const auto& events = static_cast<const EventList*>(list->ctx)->events;
        return index < events.size() ? &events[index].header : nullptr;
    }
};

bool CLAP_ABI refusePush(const clap::OutputEvents* /*list*/, const clap::EventHeader* /*event*/)
{
    return false;
}
const clap::OutputEvents kNoOutput = {nullptr, refusePush};

// Reads a byte string `step` bytes at a time (the last read short), then 0.
struct ReadStream {
    const unsigned char* data;
    uint64_t size, at, step;
    clap::IStream stream{this, read};

    static int64_t CLAP_ABI read(const clap::IStream* s, void* buffer, uint64_t wanted)
    {
        auto& self = *static_cast<ReadStream*>(s->ctx);
        uint64_t n = self.size - self.at;
        n = n < wanted ? n : wanted;
        n = n < self.step ? n : self.step;
        std::memcpy(buffer, self.data + self.at, n);
        self.at += n;
        return static_cast<int64_t>(n);
    }
};

// Takes at most 64 bytes, `step` bytes a call.
struct WriteStream {
    unsigned char data[64];
    uint64_t size = 0, step = 64;
    clap::OStream stream{this, write};

    static int64_t CLAP_ABI write(const clap::OStream* s, const void* buffer, uint64_t count)
    {
        auto& self = *static_cast<WriteStream*>(s->ctx);
        uint64_t n = sizeof self.data - self.size;
        n = n < count ? n : count;
        n = n < self.step ? n : self.step;
        std::memcpy(self.data + self.size, buffer, n);
        self.size += n;
        return static_cast<int64_t>(n);
    }
};

clap::EventParamValue paramEvent(clap::Id id, double value)
{
    clap::EventParamValue e{};
    e.header = {sizeof e, 0, clap::kCoreEventSpaceId, clap::kEventParamValue, 0};
    e.param_id = id;
    e.note_id = -1;
    e.port_index = -1;
    e.channel = -1;
    e.key = -1;
    e.value = value;
    return e;
}

void textLine(Report& r, const char* key, const char* text)
{
    r.key(key);
    r.text(text != nullptr ? text : "(null)");
    r.end();
}

void versionLine(Report& r, const char* key, const clap::Version& v)
{
    r.key(key);
    r.dec(v.major);
    r.ch(' ');
    r.dec(v.minor);
    r.ch(' ');
    r.dec(v.revision);
    r.end();
}

class ClapFace final : public Face {
public:
    explicit ClapFace(const HostHooks& hooks) : hooks(hooks) {}

    bool open(Report& r) override
    {
        entry = static_cast<const clap::PluginEntry*>(hooks.symbol(hooks.library, "clap_entry"));
        if (entry == nullptr || !clap::versionIsCompatible(entry->clap_version) || entry->init == nullptr ||
            !entry->init(hooks.modulePath)) {
            std::fprintf(stderr, "no usable clap_entry\n");
            return false;
        }
        factory = static_cast<const clap::PluginFactory*>(entry->get_factory(clap::kPluginFactoryId));
        const clap::PluginDescriptor* d =
            factory != nullptr && factory->get_plugin_count(factory) >= 1 ? factory->get_plugin_descriptor(factory, 0)
                                                                          : nullptr;
        if (d == nullptr || d->id == nullptr) {
            std::fprintf(stderr, "no plug-in in the CLAP factory\n");
            return false;
        }
        pluginId = d->id;
        gReport = &r;
        return true;
    }

    bool close(Report& /*r*/) override
    {
        gReport = nullptr;
        entry->deinit();
        return true;
    }

    bool create(Report& r) override
    {
        plugin = factory->create_plugin(factory, &kHost, pluginId);
        if (plugin == nullptr || !plugin->init(plugin)) {
            r.check(false, "the factory creates and initialises the plug-in");
            if (plugin != nullptr) {
                plugin->destroy(plugin);
            }
            plugin = nullptr;
            return false;
        }
        params = static_cast<const clap::PluginParams*>(plugin->get_extension(plugin, clap::kExtParams));
        state = static_cast<const clap::PluginState*>(plugin->get_extension(plugin, clap::kExtState));
        active = false;
        pending.events.clear();
        return params != nullptr && state != nullptr;
    }

    void destroy() override
    {
        if (plugin != nullptr) {
            plugin->destroy(plugin);
            plugin = nullptr;
        }
    }

    void identity(Report& r) override;

    void setParameter(int32_t index, float value) override
    {
        pending.events.push_back(paramEvent(static_cast<clap::Id>(index), value));
        if (!active) {
            params->flush(plugin, &pending.in, &kNoOutput);
            pending.events.clear();
        }
    }

    void start(float rate) override
    {
        active = plugin->activate(plugin, rate, 1, 512);
        plugin->start_processing(plugin);
    }

    void stop() override
    {
        plugin->stop_processing(plugin);
        plugin->deactivate(plugin);
        active = false;
    }

    void process(float* const* in, float* const* out, int32_t frames) override
    {
        clap::AudioBuffer i{const_cast<float**>(in), nullptr, 2, 0, 0};
        clap::AudioBuffer o{const_cast<float**>(out), nullptr, 2, 0, 0};
        run(i, o, frames);
    }

    void process(double* const* in, double* const* out, int32_t frames) override
    {
        clap::AudioBuffer i{nullptr, const_cast<double**>(in), 2, 0, 0};
        clap::AudioBuffer o{nullptr, const_cast<double**>(out), 2, 0, 0};
        run(i, o, frames);
    }

    void reportState(Report& r) override
    {
        WriteStream s;
        const bool saved = state->save(plugin, &s.stream);
        r.text("chunk 1 ");
        r.dec(saved ? static_cast<int64_t>(s.size) : 0);
        r.ch(' ');
        if (saved) {
            r.bytes(s.data, static_cast<int>(s.size));
        }
        r.end();
    }

    void loadState(const unsigned char* bytes, int32_t size) override
    {
        ReadStream s{bytes, static_cast<uint64_t>(size), 0, static_cast<uint64_t>(size)};
        state->load(plugin, &s.stream);
    }

private:
    void run(const clap::AudioBuffer& in, clap::AudioBuffer& out, int32_t frames)
    {
        clap::Process p{};
        p.steady_time = steadyTime;
        p.frames_count = static_cast<uint32_t>(frames);
        p.audio_inputs = &in;
        p.audio_outputs = &out;
        p.audio_inputs_count = 1;
        p.audio_outputs_count = 1;
        p.in_events = &pending.in;
        p.out_events = &kNoOutput;
        if (plugin->process(plugin, &p) != clap::kProcessContinue && gReport != nullptr) {
            gReport->check(false, "process continues");
        }
        pending.events.clear();
        steadyTime += frames;
    }

    void reportParams(Report& r);
    void reportPorts(Report& r);
    void reportTexts(Report& r);
    void reportStates(Report& r);

    HostHooks hooks;
    const clap::PluginEntry* entry = nullptr;
    const clap::PluginFactory* factory = nullptr;
    const char* pluginId = nullptr;
    const clap::Plugin* plugin = nullptr;
    const clap::PluginParams* params = nullptr;
    const clap::PluginState* state = nullptr;
    bool active = false;
    int64_t steadyTime = 0;
    EventList pending;
};

// ---- Identity: what a CLAP host reads and asks ---------------------------------

void ClapFace::identity(Report& r)
{
    versionLine(r, "entry-version", entry->clap_version);
    r.check(entry->get_factory("clap.no-such-factory") == nullptr, "an unknown factory id gives null");
    r.key("plugin-count");
    r.dec(factory->get_plugin_count(factory));
    r.end();
    const clap::PluginDescriptor& d = *factory->get_plugin_descriptor(factory, 0);
    versionLine(r, "descriptor-version", d.clap_version);
    for (const auto& [key, text] : {std::pair{"id", d.id}, {"name", d.name}, {"vendor", d.vendor}, {"url", d.url},
                                    {"manual-url", d.manual_url}, {"support-url", d.support_url},
                                    {"version", d.version}, {"description", d.description}}) {
        textLine(r, key, text);
    }
    for (const char* const* f = d.features; f != nullptr && *f != nullptr; ++f) {
        textLine(r, "feature", *f);
    }
    r.check(factory->get_plugin_descriptor(factory, 1) == nullptr, "one descriptor only");
    r.check(factory->create_plugin(factory, &kHost, "org.tallowmere.fernquil") == nullptr,
            "a shorter id creates nothing");
    r.check(factory->create_plugin(factory, nullptr, pluginId) == nullptr, "no host record, no plug-in");
    r.check(std::strcmp(pluginId, "org.tallowmere.fernquill") == 0, "plug-in id org.tallowmere.fernquill");

    for (const char* id : {clap::kExtAudioPorts, clap::kExtParams, clap::kExtState, clap::kExtLatency, "clap.gui",
                           "clap.note-ports"}) {
        r.key("extension");
        r.text(id);
        r.text(plugin->get_extension(plugin, id) != nullptr ? " yes" : " no");
        r.end();
    }
    const auto* latency = static_cast<const clap::PluginLatency*>(plugin->get_extension(plugin, clap::kExtLatency));
    r.key("latency");
    r.dec(latency != nullptr ? latency->get(plugin) : -1);
    r.end();
    reportPorts(r);
    reportParams(r);
    r.check(params->get_value(plugin, 0, nullptr) == false, "get_value without a place refused");
    reportTexts(r);
    reportStates(r);

    // Lifecycle calls out of order are refused, not obeyed.
    float buffer[2][4] = {};
    float* channels[2] = {buffer[0], buffer[1]};
    clap::AudioBuffer in{channels, nullptr, 2, 0, 0};
    clap::AudioBuffer out{channels, nullptr, 2, 0, 0};
    clap::Process p{};
    p.frames_count = 4;
    p.audio_inputs = &in;
    p.audio_outputs = &out;
    p.audio_inputs_count = 1;
    p.audio_outputs_count = 1;
    p.in_events = &pending.in;
    p.out_events = &kNoOutput;
    r.check(plugin->process(plugin, &p) == clap::kProcessError, "process before activate is an error");
    r.check(!plugin->start_processing(plugin), "start_processing before activate refused");
    r.check(plugin->activate(plugin, 48000.0, 1, 512), "activate");
    r.check(!plugin->activate(plugin, 48000.0, 1, 512), "a second activate refused");
    plugin->deactivate(plugin);
}

void ClapFace::reportPorts(Report& r)
{
    const auto* ports = static_cast<const clap::PluginAudioPorts*>(plugin->get_extension(plugin, clap::kExtAudioPorts));
    if (ports == nullptr) {
        r.check(false, "audio ports");
        return;
    }
    for (bool isInput : {true, false}) {
        const uint32_t count = ports->count(plugin, isInput);
        for (uint32_t i = 0; i <= count; ++i) {
            clap::AudioPortInfo info;
            std::memset(&info, 0x5a, sizeof info);
            const bool ok = ports->get(plugin, i, isInput, &info);
            r.key(isInput ? "port-in" : "port-out");
            r.dec(i);
            r.text(ok ? " ok" : " refused");
            if (ok) {
                r.ch(' ');
                r.dec(info.id);
                r.ch(' ');
                r.dec(info.flags);
                r.ch(' ');
                r.dec(info.channel_count);
                r.ch(' ');
                r.text(info.port_type != nullptr ? info.port_type : "(null)");
                r.ch(' ');
                r.dec(info.in_place_pair);
                r.ch(' ');
                r.bytes(info.name, 16);
            }
            r.end();
        }
    }
}

void ClapFace::reportParams(Report& r)
{
    const uint32_t count = params->count(plugin);
    r.key("param-count");
    r.dec(count);
    r.end();
    for (uint32_t i = 0; i <= count; ++i) {
        clap::ParamInfo info;
        std::memset(&info, 0x5a, sizeof info);
        const bool ok = params->get_info(plugin, i, &info);
        double value = -1.0;
        const bool hasValue = params->get_value(plugin, i, &value);
        r.key("param-info");
        r.dec(i);
        r.text(ok ? " ok" : " refused");
        if (ok) {
            r.ch(' ');
            r.dec(info.id);
            r.ch(' ');
            r.dec(info.flags);
            r.ch(' ');
            r.text(info.cookie == nullptr ? "no-cookie " : "cookie ");
            r.f64(info.min_value);
            r.ch(' ');
            r.f64(info.max_value);
            r.ch(' ');
            r.f64(info.default_value);
            r.ch(' ');
            r.bytes(info.name, 16);
            r.ch(' ');
            r.bytes(info.module, 4);
        }
        r.text(hasValue ? " value " : " no-value ");
        r.f64(value);
        r.end();
    }
}

// The value texts over a table of values a host may send (beyond the range,
// non-finite ones included), into a roomy and a tight buffer, and parses.
void ClapFace::reportTexts(Report& r)
{
    const double kValues[] = {0.0,  0.1,   0.5,   1.0,    0.123456789, 1e-7,  0.9999999,
                              -0.5, 2.0,   12.345, 1e30,  -0.0,        3e-39, std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::quiet_NaN()};
    for (uint32_t id = 0; id <= params->count(plugin); ++id) {
        for (double v : kValues) {
            for (uint32_t capacity : {64u, 4u}) {
                char buf[64];
                std::memset(buf, 0x5a, sizeof buf);
                const bool ok = params->value_to_text(plugin, id, v, buf, capacity);
                r.key("value-text");
                r.dec(id);
                r.ch(' ');
                r.f64(v);
                r.ch(' ');
                r.dec(capacity);
                r.text(ok ? " ok " : " refused ");
                r.bytes(buf, 24);
                r.end();
            }
        }
        for (const char* text : {"0.5", "0", "1", "-6.02", "100 %", "abc", "", "1e400", "nan"}) {
            double value = -1.0;
            const bool ok = params->text_to_value(plugin, id, text, &value);
            r.key("text-value");
            r.dec(id);
            r.ch(' ');
            r.text(text[0] != 0 ? text : "(empty)");
            r.text(ok ? " ok " : " refused ");
            r.f64(ok ? value : 0.0);
            r.end();
        }
    }
}

// Loads as the VST 2.4 driver's chunk cases, and streams that move one byte
// a call.
void ClapFace::reportStates(Report& r)
{
    reportState(r);
    struct StateCase {
        const char* name;
        uint32_t words[4];
        uint64_t size, step;
    };
    const StateCase kStates[] = {
        {"quarter-half-three", {0x3e800000u, 0x3f000000u, 0x3f400000u, 0u}, 12, 12},
        {"beyond-range", {0xbf800000u, 0x40000000u, 0x7f800000u, 0u}, 12, 12},
        {"nan-keeps", {0x7fc00000u, 0x3dcccccdu, 0xffc00001u, 0u}, 12, 12},
        {"neg-zero-subnormal", {0x80000000u, 0x00000001u, 0xff800000u, 0u}, 12, 12},
        {"short", {0x3f800000u, 0x3f800000u, 0x3f800000u, 0u}, 11, 12},
        {"long", {0x3f000000u, 0x3e000000u, 0x3d000000u, 0x3f800000u}, 16, 16},
        {"zero-size", {0u, 0u, 0u, 0u}, 0, 1},
        {"byte-at-a-time", {0x3f000000u, 0x3e000000u, 0x3d000000u, 0u}, 12, 1},
    };
    for (const StateCase& c : kStates) {
        unsigned char bytes[16];
        for (int w = 0; w < 4; ++w) {
            for (int b = 0; b < 4; ++b) {
                bytes[4 * w + b] = static_cast<unsigned char>(c.words[w] >> (8 * b));
            }
        }
        ReadStream s{bytes, c.size, 0, c.step};
        const bool ok = state->load(plugin, &s.stream);
        r.key("load-state");
        r.text(c.name);
        r.text(ok ? " ok" : " refused");
        r.end();
        reportParams(r);
        reportState(r);
    }
    WriteStream tight;
    tight.step = 1;
    r.check(state->save(plugin, &tight.stream) && tight.size == 12, "a save one byte a call writes all 12");
}

}  // namespace

std::unique_ptr<Face> makeClapFace(const HostHooks& hooks)
{
    return std::make_unique<ClapFace>(hooks);
}

}  // namespace wintest
