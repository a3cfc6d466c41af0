// A small CLAP host of our own for the in-process tests of the CLAP face: it
// loads the built Fernquill.clap through clap_entry, as a host does, builds
// parameter events and streams, and loads the VST 2.4 library beside it for
// the bit-for-bit comparisons.
#pragma once

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "clap/clap.h"
#include "plugin/product.h"
#include "tests/face_support.h"
#include "vst2/aeffect.h"

namespace claptest {

using namespace fernquill;

using facetest::Library;

// The host record a plug-in sees, counting what it asks of the host.
struct TestHost {
    clap::Host record{};
    clap::HostParams params{};
    int rescans = 0;
    uint32_t lastRescanFlags = 0;
    bool offerParams = true;

    TestHost()
    {
        record.clap_version = clap::kVersion;
        record.host_data = this;
        record.name = "Fernquill tests";
        record.vendor = "tallowmere";
        record.url = "";
        record.version = "1";
        record.get_extension = [](const clap::Host* h, const char* id) -> const void* {
            auto* self = static_cast<TestHost*>(h->host_data);
            return self->offerParams && std::strcmp(id, clap::kExtParams) == 0 ? &self->params : nullptr;
        };
        record.request_restart = [](const clap::Host*) {};
        record.request_process = [](const clap::Host*) {};
        record.request_callback = [](const clap::Host*) {};
        params.rescan = [](const clap::Host* h, uint32_t flags) {
            auto* self = static_cast<TestHost*>(h->host_data);
            ++self->rescans;
            self->lastRescanFlags = flags;
        };
        params.clear = [](const clap::Host*, clap::Id, uint32_t) {};
        params.request_flush = [](const clap::Host*) {};
    }
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;
};

// The library's entry, initialised for the scope of this object.
struct Entry {
    Library lib;
    const clap::PluginEntry* entry;
    const clap::PluginFactory* factory = nullptr;

    explicit Entry(const char* path) : lib(path), entry(static_cast<const clap::PluginEntry*>(lib.symbol("clap_entry")))
    {
        if (entry != nullptr && entry->init(path)) {
            factory = static_cast<const clap::PluginFactory*>(entry->get_factory(clap::kPluginFactoryId));
        }
    }
    ~Entry()
    {
        if (factory != nullptr) entry->deinit();
    }
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
};

// One plug-in instance, created and initialised, destroyed at the end.
struct Instance {
    const clap::Plugin* p = nullptr;
    const clap::PluginParams* params = nullptr;
    const clap::PluginState* state = nullptr;

    Instance(const Entry& e, TestHost& host, const char* id = "org.tallowmere.fernquill")
    {
        if (e.factory == nullptr) return;
        p = e.factory->create_plugin(e.factory, &host.record, id);
        if (p != nullptr && !p->init(p)) {
            p->destroy(p);
            p = nullptr;
        }
        if (p != nullptr) {
            params = static_cast<const clap::PluginParams*>(p->get_extension(p, clap::kExtParams));
            state = static_cast<const clap::PluginState*>(p->get_extension(p, clap::kExtState));
        }
    }
    ~Instance()
    {
        if (p != nullptr) {
            p->deactivate(p);
            p->destroy(p);
        }
    }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    double value(clap::Id id) const
    {
        double v = -99.0;
        params->get_value(p, id, &v);
        return v;
    }
};

// A host's list of input events, in the order added.
class EventList {
public:
    EventList()
    {
        list_.ctx = this;
        list_.size = [](const clap::InputEvents* l) {
            return static_cast<uint32_t>(static_cast<const EventList*>(l->ctx)->events_.size());
        };
        list_.get = [](const clap::InputEvents* l, uint32_t i) -> const clap::EventHeader* {
            const auto& events = static_cast<const EventList*>(l->ctx)->events_;
            return i < events.size() ? &events[i].header : nullptr;
        };
    }
    EventList(const EventList&) = delete;
    EventList& operator=(const EventList&) = delete;

    clap::EventParamValue& add(uint32_t time, clap::Id id, double value)
    {
        clap::EventParamValue e{};
        e.header.size = sizeof e;
        e.header.time = time;
        e.header.space_id = clap::kCoreEventSpaceId;
        e.header.type = clap::kEventParamValue;
        e.param_id = id;
        e.note_id = -1;
        e.port_index = e.channel = e.key = -1;
        e.value = value;
        events_.push_back(e);
        return events_.back();
    }
    void clear() { events_.clear(); }
    const clap::InputEvents* list() const { return &list_; }

private:
    clap::InputEvents list_{};
    std::vector<clap::EventParamValue> events_;
};

// A stereo block in one width, with the process record pointing at it.
template <class Sample>
struct Block {
    Sample* in[2];
    Sample* out[2];
    clap::AudioBuffer input{};
    clap::AudioBuffer output{};
    clap::Process process{};

    Block(const Sample* inL, const Sample* inR, Sample* outL, Sample* outR, uint32_t frames,
          const clap::InputEvents* events)
        : in{const_cast<Sample*>(inL), const_cast<Sample*>(inR)},
          out{outL, outR}
    {
        input.channel_count = output.channel_count = 2;
        if constexpr (sizeof(Sample) == sizeof(double)) {
            input.data64 = in;
            output.data64 = out;
        } else {
            input.data32 = in;
            output.data32 = out;
        }
        process.steady_time = -1;
        process.frames_count = frames;
        process.audio_inputs = &input;
        process.audio_outputs = &output;
        process.audio_inputs_count = process.audio_outputs_count = 1;
        process.in_events = events;
    }
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
};

// An input stream over bytes, giving at most `step` bytes per read and then,
// if failAt is reached, an error.
struct ReadStream {
    clap::IStream record{};
    std::vector<unsigned char> bytes;
    std::size_t at = 0;
    uint64_t step;
    std::size_t failAt;
    int64_t overclaim = 0;  // a broken stream claims this many bytes more than it gave

    ReadStream(std::vector<unsigned char> data, uint64_t maxStep, std::size_t errorAt = SIZE_MAX)
        : bytes(std::move(data)),
          step(maxStep),
          failAt(errorAt)
    {
        record.ctx = this;
        record.read = [](const clap::IStream* s, void* buffer, uint64_t size) -> int64_t {
            auto* self = static_cast<ReadStream*>(s->ctx);
            if (self->at >= self->failAt) return -1;
            uint64_t n = std::min<uint64_t>({size, self->step, self->bytes.size() - self->at});
            if (n > 0) std::memcpy(buffer, self->bytes.data() + self->at, n);
            self->at += n;
            return static_cast<int64_t>(n) + (n > 0 ? self->overclaim : 0);
        };
    }
};

// An output stream keeping at most `step` bytes per write; after `failAt`
// bytes it answers `failure` (0 or -1).
struct WriteStream {
    clap::OStream record{};
    std::vector<unsigned char> bytes;
    uint64_t step;
    std::size_t failAt;
    int64_t failure;

    explicit WriteStream(uint64_t maxStep, std::size_t errorAt = SIZE_MAX, int64_t answer = -1)
        : step(maxStep),
          failAt(errorAt),
          failure(answer)
    {
        record.ctx = this;
        record.write = [](const clap::OStream* s, const void* buffer, uint64_t size) -> int64_t {
            auto* self = static_cast<WriteStream*>(s->ctx);
            if (self->bytes.size() >= self->failAt) return self->failure;
            const uint64_t n = std::min(size, self->step);
            const auto* b = static_cast<const unsigned char*>(buffer);
            self->bytes.insert(self->bytes.end(), b, b + n);
            return static_cast<int64_t>(n);
        };
    }
};

// ---- The VST 2.4 library and the test signal (tests/face_support.h) ----------

using facetest::narrowed;
using facetest::testSignal;
using facetest::VstInstance;

}  // namespace claptest
