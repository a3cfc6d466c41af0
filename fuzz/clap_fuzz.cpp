// libFuzzer target: the CLAP face driven as careless and hostile hosts drive
// it. Up to four instances live at once, activated at any rate (zero, NaN,
// infinite, negative) or twice, processed before activation, in either
// width, in place or not, with buffers missing, channel counts wrong and
// widths mixed (then with any frame count, as no buffer is read), with
// parameter events at any time, in any order, for any id, of any space, type
// and size, with values anywhere; flushed, reset, saved into streams that
// take any number of bytes or fail, loaded from the fuzzer's bytes in any
// steps; asked for texts of any value in buffers of any size and for values
// of any text; destroyed and created again. Anything that crashes, reads out
// of bounds or hits undefined behaviour is a finding.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "clap/clap.h"
#include "fuzz/fuzz_reader.h"
#include "plugin/product.h"

extern "C" const clap::PluginEntry clap_entry;

namespace {

constexpr uint32_t kBufferFrames = 2048;  // every audio buffer holds this many frames
constexpr int kMaxInstances = 4;
constexpr uint32_t kMaxEvents = 12;

// The host's side of one event list: records of the fuzzer's making.
struct Events {
    clap::EventParamValue records[kMaxEvents] = {};
    uint32_t count = 0;
    bool holes = false;  // the list answers null for every other entry
    clap::InputEvents list{};
};

uint32_t eventsSize(const clap::InputEvents* l)
{
    return static_cast<const Events*>(l->ctx)->count;
}

const clap::EventHeader* eventsGet(const clap::InputEvents* l, uint32_t i)
{
    const auto* e = static_cast<const Events*>(l->ctx);
    if (i >= e->count || (e->holes && i % 2 == 1)) {
        return nullptr;
    }
    return &e->records[i].header;
}

void readEvents(fuzz::Reader& in, Events& e)
{
    e.count = in.byte() % (kMaxEvents + 1);
    e.holes = (in.byte() & 7) == 0;
    for (uint32_t i = 0; i < e.count; ++i) {
        clap::EventParamValue& r = e.records[i];
        r = clap::EventParamValue{};
        const uint8_t shape = in.byte();
        r.header.size = shape & 1 ? static_cast<uint32_t>(in.byte()) : sizeof r;
        r.header.time = shape & 2 ? in.word() : in.byte() * 9u;
        r.header.space_id = shape & 4 ? static_cast<uint16_t>(in.word()) : clap::kCoreEventSpaceId;
        r.header.type = shape & 8 ? static_cast<uint16_t>(in.byte() % 14) : clap::kEventParamValue;
        r.param_id = shape & 16 ? in.word() : in.byte() % 4u;
        r.note_id = -1;
        r.port_index = r.channel = r.key = -1;
        r.value = in.sample();
    }
    e.list.ctx = &e;
    e.list.size = eventsSize;
    e.list.get = eventsGet;
}

struct Stream {
    fuzz::Reader* in;
    uint64_t step;
    int64_t failure;  // what a write answers once it stops taking bytes
    uint64_t left;    // bytes a write takes before that
};

int64_t streamRead(const clap::IStream* s, void* buffer, uint64_t size)
{
    auto* st = static_cast<Stream*>(s->ctx);
    const uint8_t what = st->in->byte();
    if (what < 8) {
        return what < 4 ? 0 : -1;
    }
    const uint64_t n = std::min<uint64_t>(size, st->step);
    auto* b = static_cast<unsigned char*>(buffer);
    for (uint64_t i = 0; i < n; ++i) {
        b[i] = st->in->byte();
    }
    return static_cast<int64_t>(n);
}

int64_t streamWrite(const clap::OStream* s, const void* /*buffer*/, uint64_t size)
{
    auto* st = static_cast<Stream*>(s->ctx);
    if (st->left == 0) {
        return st->failure;
    }
    const uint64_t n = std::min({size, st->step, st->left});
    st->left -= n;
    return static_cast<int64_t>(n);
}

struct Slot {
    const clap::Plugin* plugin = nullptr;
    std::vector<float> narrow[4];  // in L, in R, out L, out R
    std::vector<double> wide[4];
};

const clap::Host* testHost()
{
    static const clap::Host host = {
        clap::kVersion,
        nullptr,
        "fuzz",
        "",
        "",
        "1",
        [](const clap::Host*, const char*) -> const void* { return nullptr; },
        [](const clap::Host*) {},
        [](const clap::Host*) {},
        [](const clap::Host*) {},
    };
    return &host;
}

template <class Sample>
void process(fuzz::Reader& in, const clap::Plugin* p, std::vector<Sample> (&buffers)[4],
             Sample** clap::AudioBuffer::*data)
{
    const uint8_t shape = in.byte();
    fuzz::StereoChannels<Sample> channels(buffers, kBufferFrames, (shape & 1) != 0);
    Sample** inCh = channels.in;
    Sample** outCh = channels.out;
    clap::AudioBuffer input{}, output{};
    input.channel_count = output.channel_count = 2;
    input.*data = inCh;
    output.*data = outCh;
    clap::Process proc{};
    proc.steady_time = -1;
    proc.audio_inputs = &input;
    proc.audio_outputs = &output;
    proc.audio_inputs_count = proc.audio_outputs_count = 1;
    bool broken = true;
    switch ((shape >> 1) % 8) {
    case 0:
        proc.audio_inputs = nullptr;
        break;
    case 1:
        proc.audio_outputs_count = 0;
        break;
    case 2:
        input.channel_count = in.byte();
        broken = input.channel_count != 2;
        break;
    case 3:
        outCh[in.byte() % 2] = nullptr;
        break;
    case 4:
        output.*data = nullptr;
        break;
    default:
        broken = false;
        break;
    }
    const uint32_t frames = in.word();
    proc.frames_count = broken ? frames : frames % (kBufferFrames + 1);
    if (!broken) {
        in.readFrames(inCh[0], inCh[1], proc.frames_count);
    }
    Events events;
    if (shape & 64) {
        readEvents(in, events);
        proc.in_events = &events.list;
    }
    p->process(p, &proc);
}

void step(fuzz::Reader& in, Slot& s)
{
    const clap::Plugin* p = s.plugin;
    const auto* params = static_cast<const clap::PluginParams*>(p->get_extension(p, clap::kExtParams));
    const auto* state = static_cast<const clap::PluginState*>(p->get_extension(p, clap::kExtState));
    switch (in.byte() % 12) {
    case 0:
        p->activate(p, in.sample(), 1, kBufferFrames);
        break;
    case 1:
        p->deactivate(p);
        break;
    case 2:
        p->start_processing(p);
        break;
    case 3:
        p->stop_processing(p);
        p->reset(p);
        break;
    case 4:
        process(in, p, s.narrow, &clap::AudioBuffer::data32);
        break;
    case 5:
        process(in, p, s.wide, &clap::AudioBuffer::data64);
        break;
    case 6: {
        Events events;
        readEvents(in, events);
        params->flush(p, (in.byte() & 1) != 0 ? &events.list : nullptr, nullptr);
        break;
    }
    case 7: {
        Stream st{&in, in.byte() % 16u + 1u, 0, 0};
        const clap::IStream stream{&st, streamRead};
        state->load(p, &stream);
        break;
    }
    case 8: {
        Stream st{&in, in.byte() % 16u, (in.byte() & 1) != 0 ? 0 : -1, in.byte() % 16u};
        const clap::OStream stream{&st, streamWrite};
        state->save(p, &stream);
        break;
    }
    case 9: {
        char text[32];
        const uint32_t capacity = in.byte() % (sizeof text + 1);
        if (params->value_to_text(p, in.word() % 5u, in.sample(), text, capacity) &&
            std::memchr(text, 0, capacity) == nullptr) {
            __builtin_trap();  // a text must end within the host's buffer
        }
        break;
    }
    case 10: {
        char text[24];
        for (char& c : text) {
            c = static_cast<char>(in.byte());
        }
        text[sizeof text - 1] = 0;
        double value = 0.0;
        params->text_to_value(p, in.byte() % 5u, text, &value);
        params->get_value(p, in.byte() % 5u, &value);
        break;
    }
    default:
        p->deactivate(p);
        p->destroy(p);
        s.plugin = nullptr;
        break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!clap_entry.init("/nonexistent/Fernquill.clap")) {
        __builtin_trap();
    }
    const auto* factory = static_cast<const clap::PluginFactory*>(clap_entry.get_factory(clap::kPluginFactoryId));
    const clap::PluginDescriptor* d = factory != nullptr ? factory->get_plugin_descriptor(factory, 0) : nullptr;
    if (d == nullptr || factory->get_plugin_count(factory) != 1) {
        __builtin_trap();
    }
    fuzz::Reader in{data, size};
    Slot slots[kMaxInstances];

    for (int steps = 0; in.more() && steps < 96; ++steps) {
        Slot& s = slots[in.byte() % kMaxInstances];
        if (s.plugin == nullptr) {
            s.plugin = factory->create_plugin(factory, testHost(), d->id);
            if (s.plugin == nullptr || !s.plugin->init(s.plugin)) {
                __builtin_trap();
            }
            continue;
        }
        step(in, s);
    }
    for (Slot& s : slots) {
        if (s.plugin != nullptr) {
            s.plugin->deactivate(s.plugin);
            s.plugin->destroy(s.plugin);
        }
    }
    clap_entry.deinit();
    return 0;
}
