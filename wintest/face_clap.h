// The CLAP driver's host-side objects and its face (face_clap.cpp; its
// identity section in clap_identity.cpp).
#pragma once

#include <cstring>
#include <vector>

#include "clap/clap.h"
#include "wintest/face.h"

namespace wintest::clapdriver {

extern Report* gReport;  // for the host's callbacks
extern const clap::Host kHost;
extern const clap::OutputEvents kNoOutput;  // takes nothing: the plug-in sends nothing back

clap::EventParamValue paramEvent(clap::Id id, double value);

// `in` carries this object's own address as its ctx, set at construction. A copied or moved list
// would still point at the original, so keep each one where it was built. The vector itself may
// grow or be cleared freely, since size and get look at it on each call.
struct EventList {
    std::vector<clap::EventParamValue> events;
    clap::InputEvents in{this, size, get};

    static uint32_t CLAP_ABI size(const clap::InputEvents* list)
    {
        return static_cast<uint32_t>(static_cast<const EventList*>(list->ctx)->events.size());
    }
    // The header returned points into the vector's storage, so it holds only until the next
    // push_back or clear. An index at or past the end gives null.
    static const clap::EventHeader* CLAP_ABI get(const clap::InputEvents* list, uint32_t index)
    {
        const auto& events = static_cast<const EventList*>(list->ctx)->events;
        return index < events.size() ? &events[index].header : nullptr;
    }
};


// Reads a byte string `step` bytes at a time (the last read short), then 0.
struct ReadStream {
    const unsigned char* data;
    // loadState fills these by position, so their order matters. `at` must start no higher than
    // `size`, or the subtraction in read would wrap.
    uint64_t size, at, step;
    clap::IStream stream{this, read};

    // Hands over the least of what is left, what is wanted and one step. With size 12, step 5 and
    // a large buffer the calls return 5, 5, 2 and then 0, which marks the end.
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
    // Not initialised: only the first `size` bytes mean anything.
    unsigned char data[64];
    uint64_t size = 0, step = 64;
    clap::OStream stream{this, write};

    // May take less than offered, and the caller must offer the rest again. With 60 bytes held and
    // 10 offered, 4 are taken; after that each call returns 0.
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

// Calls must come in the order open, create, then use, destroy and close: the later methods use
// entry, factory, plugin and the extensions without testing them all.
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
        // A null factory and an empty one both end as a null descriptor, so one check covers them.
        // Only the first plug-in, index 0, is used.
        const clap::PluginDescriptor* d =
            factory != nullptr && factory->get_plugin_count(factory) >= 1 ? factory->get_plugin_descriptor(factory, 0)
                                                                          : nullptr;
        if (d == nullptr || d->id == nullptr) {
            std::fprintf(stderr, "no plug-in in the CLAP factory\n");
            return false;
        }
        pluginId = d->id;
        // Set only once everything was found, so host callbacks made during init above write no
        // report lines.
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
            // Leaves destroy() with nothing to do after a refusal.
            plugin = nullptr;
            return false;
        }
        // Extensions may be queried only after init has succeeded, as CLAP requires.
        params = static_cast<const clap::PluginParams*>(plugin->get_extension(plugin, clap::kExtParams));
        state = static_cast<const clap::PluginState*>(plugin->get_extension(plugin, clap::kExtState));
        active = false;
        // Values queued for an earlier instance must not reach this one.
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

    // The index is used directly as the CLAP parameter id. While active, values wait in `pending`
    // for run(): setting 0.25 and then 0.5 sends two events at time 0, and the later one comes
    // last.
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
        // Blocks of up to 512 frames are announced here, so process must not be given longer ones.
        // `active` decides whether setParameter queues or flushes.
        active = plugin->activate(plugin, rate, 1, 512);
        plugin->start_processing(plugin);
    }

    // Undoes start in reverse. Values still queued are kept and go out ahead of the next flushed
    // value, or with the next block.
    void stop() override
    {
        plugin->stop_processing(plugin);
        plugin->deactivate(plugin);
        active = false;
    }

    void process(float* const* in, float* const* out, int32_t frames) override
    {
        // Exactly one of the two sample pointers is set, which is how the plug-in learns the
        // sample format.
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
        // A refused save still gives a whole line, with size 0 and no bytes.
        r.dec(saved ? static_cast<int64_t>(s.size) : 0);
        r.ch(' ');
        if (saved) {
            r.bytes(s.data, static_cast<int>(s.size));
        }
        r.end();
    }

    void loadState(const unsigned char* bytes, int32_t size) override
    {
        // The step equals the size, so one large enough read gets the whole state. The size must
        // not be negative, as the cast would make it huge.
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
        // The events were delivered with this block; left in place, they would be sent again with
        // the next.
        pending.events.clear();
        // Blocks of 512, 0 and 100 frames start at 0, 512 and 512. The count is not reset by
        // create or start, so it runs on across instances of this face.
        steadyTime += frames;
    }

    void reportParams(Report& r);
    void reportPorts(Report& r);
    void reportTexts(Report& r);
    void reportStates(Report& r);

    HostHooks hooks;
    const clap::PluginEntry* entry = nullptr;
    const clap::PluginFactory* factory = nullptr;
    // Borrowed from the module's descriptor, not copied.
    const char* pluginId = nullptr;
    const clap::Plugin* plugin = nullptr;
    const clap::PluginParams* params = nullptr;
    const clap::PluginState* state = nullptr;
    bool active = false;
    int64_t steadyTime = 0;
    EventList pending;
};

}  // namespace wintest::clapdriver
