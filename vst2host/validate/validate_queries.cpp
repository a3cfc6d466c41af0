// The checks of `vst2host validate` that examine what a plug-in says about
// itself and how it opens and closes: load and lifecycle. Like every check,
// each runs in a child process of its own (see cmd_validate.cpp), so it may
// crash, leak or hang without taking the battery down; it reports progress
// with stage() and returns one Outcome.
#include <dlfcn.h>

#include <algorithm>
#include <utility>

#include "host/alloc_counter.h"
#include "validate/validate_support.h"

namespace vst2host::validate {

Outcome checkLoad(const CheckContext& ctx)
{
    stage("loading");
    auto p = Plugin::load(ctx.path);
    const std::string name = p->text(vst2::effGetEffectName);
    const std::string vendor = p->text(vst2::effGetVendorString);
    Outcome o;
    o.message = format("'%s' by '%s', id '%s', %d in / %d out, %d parameters, %d programs, %s%s", name.c_str(),
                       vendor.c_str(), fourCCText(p->effect().uniqueID).c_str(), p->numInputs(), p->numOutputs(),
                       p->numParams(), p->effect().numPrograms, p->canDoublePrecision() ? "float+double" : "float",
                       p->hasFlag(vst2::effFlagsProgramChunks) ? ", state chunks" : "");
    if (p->numOutputs() <= 0 || p->numInputs() < 0 || p->numParams() < 0) {
        o.level = Level::Fail;
        o.message += ": channel or parameter counts are impossible";
    }
    return o;
}

Outcome checkLifecycle(const CheckContext& ctx)
{
    // One library handle held throughout: the 1000 instances share one load
    // of the library, as in a host's session.
    void* keep = dlopen(ctx.path.find('/') == std::string::npos ? ("./" + ctx.path).c_str() : ctx.path.c_str(),
                        RTLD_NOW | RTLD_LOCAL);
    if (keep == nullptr) return {Level::Fail, "cannot load the library"};
    constexpr int kCycles = 1000, kWarmup = 10;
    int failures = 0;
    std::string firstFailure;
    // Each distinct failure with the cycles (1-based) it happened in.
    std::vector<std::pair<std::string, std::vector<int>>> failed;
    alloc::CallCounts heap;
    const auto start = Clock::now();
    for (int i = 0; i < kCycles; ++i) {
        if (i == 0) stage("first open/close cycle");
        if (i == kWarmup) stage("open/close cycles");
        alloc::CallCounts scratch;
        alloc::ScopedCounting count(i >= kWarmup ? heap : scratch);
        try {
            auto p = Plugin::load(ctx.path);
            p->configure(i % 2 ? 48000.0 : 44100.0, 512);
            p->resume();
            p->suspend();
        } catch (const HostError& e) {
            if (failures++ == 0) firstFailure = e.what();
            auto same = [&](const auto& f) { return f.first == e.what(); };
            auto it = std::find_if(failed.begin(), failed.end(), same);
            if (it == failed.end()) it = failed.insert(failed.end(), {e.what(), {}});
            it->second.push_back(i + 1);
        }
    }
    const double each = msSince(start) / kCycles;
    dlclose(keep);
    const int measured = kCycles - kWarmup;
    Outcome o;
    o.message = format("%d open/close cycles, %d failures, %.3f ms each", kCycles, failures, each);
    if (alloc::available()) {
        o.message += format(", heap %+lld bytes over the last %d (%ld allocations, %ld frees)", heap.netBytes, measured,
                            heap.allocations, heap.frees);
        // Any growth that keeps pace with the cycles is an instance, or part
        // of one, that effClose left behind.
        if (heap.netBytes >= 8LL * measured) {
            o.level = Level::Fail;
            o.message += format(": leaks about %lld bytes per instance", heap.netBytes / measured);
        } else if (heap.netBytes > 0) {
            o.level = Level::Warn;
            o.message += ": some memory is not returned";
        }
    } else {
        o.message += " (heap not tracked in a sanitizer build)";
    }
    if (failures > 0) {
        o.level = Level::Fail;
        o.message += ": " + firstFailure;
        for (const auto& [what, cycles] : failed)
            o.more.push_back(
                format("cycle%s %s: %s", cycles.size() == 1 ? "" : "s", runList(cycles).c_str(), what.c_str()));
    }
    return o;
}

} // namespace vst2host::validate
