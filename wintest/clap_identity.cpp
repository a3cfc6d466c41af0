// The CLAP driver's identity section: what a CLAP host reads and asks of
// the entry, the factory and the plug-in's extensions, and the calls out of
// order a host may make.
#include <utility>

#include "wintest/face_clap.h"
#include "wintest/identity_cases.h"

namespace wintest::clapdriver {

namespace {

// A null text prints as "(null)", which keeps a missing string distinct from an empty one in the
// report.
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

}  // namespace

// ---- Identity: what a CLAP host reads and asks ---------------------------------

void ClapFace::identity(Report& r)
{
    versionLine(r, "entry-version", entry->clap_version);
    // The factory id must be compared, not ignored: an entry that returned its factory for any
    // name would fail here.
    r.check(entry->get_factory("clap.no-such-factory") == nullptr, "an unknown factory id gives null");
    r.key("plugin-count");
    r.dec(factory->get_plugin_count(factory));
    r.end();
    const clap::PluginDescriptor& d = *factory->get_plugin_descriptor(factory, 0);
    versionLine(r, "descriptor-version", d.clap_version);
    // The first entry spells out std::pair so that the list's element type can be deduced; the
    // bare braces after it convert to that type.
    for (const auto& [key, text] : {std::pair{"id", d.id}, {"name", d.name}, {"vendor", d.vendor}, {"url", d.url},
                                    {"manual-url", d.manual_url}, {"support-url", d.support_url},
                                    {"version", d.version}, {"description", d.description}}) {
        textLine(r, key, text);
    }
    // The feature list ends with a null pointer. A null list is accepted too and prints no lines.
    for (const char* const* f = d.features; f != nullptr && *f != nullptr; ++f) {
        textLine(r, "feature", *f);
    }
    r.check(factory->get_plugin_descriptor(factory, 1) == nullptr, "one descriptor only");
    // One letter short of the real id, so a comparison that accepts a mere prefix is caught.
    r.check(factory->create_plugin(factory, &kHost, "org.tallowmere.fernquil") == nullptr,
            "a shorter id creates nothing");
    r.check(factory->create_plugin(factory, nullptr, pluginId) == nullptr, "no host record, no plug-in");
    r.check(std::strcmp(pluginId, "org.tallowmere.fernquill") == 0, "plug-in id org.tallowmere.fernquill");

    // Presence is written down as yes or no and not checked here, so an extension that appears or
    // disappears shows up as a changed line.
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
    // Input and output use the same two channels, as in a host that processes in place. The record
    // is filled in completely so that the missing activation is the reason for the error expected
    // below.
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
    // The refused call must leave the first activation in force, so the single deactivate below
    // balances it and returns the plug-in to its inactive state.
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
        // The loop goes one past the end on purpose: with one port it asks for indices 0 and 1,
        // and the second should print "refused". With no ports, index 0 is still asked.
        for (uint32_t i = 0; i <= count; ++i) {
            clap::AudioPortInfo info;
            // The fill pattern makes fields the plug-in left unset show up as the same odd values
            // in every run, instead of whatever was on the stack.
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
    // Includes the first invalid index, as for the ports. The same number serves as an index for
    // get_info and as an id for get_value, so the value shown belongs to the listed parameter only
    // where the two agree.
    for (uint32_t i = 0; i <= count; ++i) {
        clap::ParamInfo info;
        std::memset(&info, 0x5a, sizeof info);
        const bool ok = params->get_info(plugin, i, &info);
        // Printed even after a refusal, so -1 on a "no-value" line shows that the plug-in left the
        // caller's variable alone.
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

// The value texts of the cases both drivers ask (identity_cases.h), into a
// roomy and a tight buffer, and their parses.
void ClapFace::reportTexts(Report& r)
{
    reportTextCases(
        r, params->count(plugin),
        [&](uint32_t id, double v, const auto& open) {
            // The buffer has 64 bytes in both rounds and only the stated capacity changes. With
            // capacity 4, bytes 4 to 23 of the printed 24 must still hold the 0x5a fill; anything
            // else is a write past the limit.
            for (uint32_t capacity : {64u, 4u}) {
                char buf[64];
                std::memset(buf, 0x5a, sizeof buf);
                const bool ok = params->value_to_text(plugin, id, v, buf, capacity);
                open();
                r.dec(capacity);
                r.text(ok ? " ok " : " refused ");
                r.bytes(buf, 24);
                r.end();
            }
        },
        [&](uint32_t id, const char* text, const auto& open) {
            double value = -1.0;
            const bool ok = params->text_to_value(plugin, id, text, &value);
            open();
            r.text(ok ? "ok " : "refused ");
            // A refused parse prints 0, so the report does not depend on what the call left in
            // value.
            r.f64(ok ? value : 0.0);
            r.end();
        });
}

// The state cases both drivers load (identity_cases.h), each followed by
// the values and the state it leaves.
void ClapFace::reportStates(Report& r)
{
    // The state before any load, as a baseline for the cases below.
    reportState(r);
    for (const StateCase& c : kStateCases) {
        unsigned char bytes[16];
        c.bytes(bytes);
        ReadStream s{bytes, c.size, 0, c.step};
        const bool ok = state->load(plugin, &s.stream);
        r.key("load-state");
        r.text(c.name);
        r.text(ok ? " ok" : " refused");
        r.end();
        // The cases run on one instance without a reset in between. After a refused load these
        // lines should repeat the previous case's values, and reordering the cases changes the
        // report.
        reportParams(r);
        reportState(r);
    }
    WriteStream tight;
    // The stream takes one byte per write call, so a save that ignores the returned count and
    // writes only once would store 1 byte instead of 12.
    tight.step = 1;
    r.check(state->save(plugin, &tight.stream) && tight.size == 12, "a save one byte a call writes all 12");
}

}  // namespace wintest::clapdriver
