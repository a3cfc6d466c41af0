// The checks of `vst2host validate` that examine state: whether a saved
// chunk or parameter set comes back and sounds the same, whether damaged
// chunks are survived, and whether two instances keep their state apart.
// Each runs in a child process of its own (see cmd_validate.cpp).
#include <cstdlib>

#include "validate/validate_support.h"

namespace vst2host::validate {

namespace {

// Instance A is busy (parameters, chunks, loud audio) while B processes a
// fixed input; B's output must match a run where A sat idle. Both runs create
// the instances in the same order from the same rand() seed, so a plug-in
// that seeds from rand() sees identical seeds; then A is closed and B must
// carry on as in the idle run.
std::vector<double> instancesRun(const CheckContext& ctx, bool busyA, std::vector<std::string>& problems)
{
    constexpr int kBlock = 256, kBlocks = 64, kAfterClose = 32;
    std::srand(1234);
    auto a = openRunning(ctx.path, 48000.0, kBlock, false);
    auto b = openRunning(ctx.path, 48000.0, kBlock, false);
    Buffers<float> ba(a->numInputs(), a->numOutputs(), kBlock), bb(b->numInputs(), b->numOutputs(), kBlock);
    Noise na(7), nb(99);
    std::vector<double> out;
    const std::vector<float> before = parameters(*b);
    const bool chunks = b->hasFlag(vst2::effFlagsProgramChunks);
    const std::string chunkBefore = chunks ? b->getChunk() : std::string();
    for (int k = 0; k < kBlocks; ++k) {
        if (busyA) {
            for (int i = 0; i < a->numParams(); ++i)
                a->setParameter(i, static_cast<float>(na.unit()));
            fillNoise(ba, na, kBlock, 1.0);
            processBlock(*a, ba, kBlock);
        }
        fillNoise(bb, nb, kBlock, 0.5);
        processBlock(*b, bb, kBlock);
        append(out, bb, b->numOutputs(), kBlock);
    }
    if (busyA) {
        if (parameters(*b) != before) problems.push_back("setting A's parameters changed B's");
        // A chunk that differs between two saves is the state check's
        // finding, not a sign of sharing.
        if (chunks && b->getChunk() == b->getChunk()) {
            a->setChunk(a->getChunk());
            if (b->getChunk() != chunkBefore) problems.push_back("A's activity changed B's state chunk");
        }
        stage("closing A while B runs");
        a.reset();
    }
    for (int k = 0; k < kAfterClose; ++k) {
        fillNoise(bb, nb, kBlock, 0.5);
        processBlock(*b, bb, kBlock);
        append(out, bb, b->numOutputs(), kBlock);
    }
    return out;
}

} // namespace

Outcome checkInstances(const CheckContext& ctx)
{
    std::vector<std::string> problems;
    stage("B alone");
    const std::vector<double> alone = instancesRun(ctx, false, problems);
    stage("B beside a busy A");
    const std::vector<double> beside = instancesRun(ctx, true, problems);
    const double diff = maxDifference(alone, beside);
    Outcome o;
    o.message = format("2 instances interleaved, %zu samples of B compared, max difference %.3g%s", alone.size(), diff,
                       diff == 0.0 ? " (bit-identical)" : "");
    if (!(diff < 1e-6)) problems.push_back("B's audio depends on what A does (shared state between instances)");
    if (!problems.empty()) {
        o.level = Level::Fail;
        o.message += ": " + problems.front();
        o.more.assign(problems.begin() + 1, problems.end());
    }
    return o;
}

namespace {

constexpr int kRounds = 20; // random states saved and restored

// One kind of failure across the round trips: in which rounds, and the
// first one's particulars.
struct Finding {
    explicit Finding(const char* w) : what(w) {}
    const char* what;
    std::vector<int> rounds;
    std::string first;
    void add(int round, const std::string& detail)
    {
        if (rounds.empty()) first = detail;
        if (rounds.empty() || rounds.back() != round) rounds.push_back(round);
    }
    std::string line() const
    {
        return format("%s in round%s %s of %d (first: %s)", what, rounds.size() == 1 ? "" : "s",
                      runList(rounds).c_str(), kRounds, first.c_str());
    }
};

template <typename T>
std::vector<double> renderFresh(Plugin& p, int frames)
{
    constexpr int kBlock = 512;
    Buffers<T> b(p.numInputs(), p.numOutputs(), kBlock);
    Noise noise(11);
    std::vector<double> out;
    for (int done = 0; done < frames; done += kBlock) {
        fillNoise(b, noise, kBlock, 0.8);
        processBlock(p, b, kBlock);
        append(out, b, p.numOutputs(), kBlock);
    }
    return out;
}

} // namespace

Outcome checkState(const CheckContext& ctx)
{
    constexpr int kFrames = 4096;
    Noise noise(2024);
    int chunkMismatches = 0, paramMismatches = 0, audioMismatches = 0;
    double worstAudio = 0.0;
    std::string first;
    bool chunks = false;
    Finding twoSaves("two saves of the same state give different chunks");
    Finding chunkBack("the restored instance saves a different chunk");
    Finding paramsBack("parameters do not come back");
    Finding audioBack("the restored instance sounds different from one set by parameters");
    for (int round = 0; round < kRounds; ++round) {
        const int run = round + 1;
        stage(format("round trip %d", round + 1));
        auto source = Plugin::load(ctx.path);
        chunks = source->hasFlag(vst2::effFlagsProgramChunks);
        std::vector<float> values;
        for (int i = 0; i < source->numParams(); ++i) {
            values.push_back(static_cast<float>(noise.unit()));
            source->setParameter(i, values.back());
        }
        const std::vector<float> set = parameters(*source);
        auto restored = Plugin::load(ctx.path);
        std::string saved, again;
        if (chunks) {
            saved = source->getChunk();
            if (source->getChunk() != saved) {
                if (chunkMismatches++ == 0) first = twoSaves.what;
                twoSaves.add(run, format("chunks of %zu bytes", saved.size()));
            }
            restored->setChunk(saved);
            again = restored->getChunk();
            if (again != saved) {
                const std::string detail =
                    format("chunk of %zu bytes came back as %zu different bytes", saved.size(), again.size());
                if (chunkMismatches++ == 0) first = detail;
                chunkBack.add(run, detail);
            }
        } else {
            for (int i = 0; i < restored->numParams(); ++i)
                restored->setParameter(i, set[static_cast<std::size_t>(i)]);
        }
        const std::vector<float> got = parameters(*restored);
        for (std::size_t i = 0; i < got.size(); ++i) {
            if (std::fabs(got[i] - set[i]) <= 1e-6f) continue;
            const std::string detail = format("parameter %zu was %g, came back %g", i, static_cast<double>(set[i]),
                                              static_cast<double>(got[i]));
            if (paramMismatches++ == 0 && first.empty()) first = detail;
            paramsBack.add(run, detail);
        }
        // The same values through setParameter into another fresh instance
        // must sound the same as the restored one.
        auto configured = Plugin::load(ctx.path);
        for (int i = 0; i < configured->numParams(); ++i)
            configured->setParameter(i, values[static_cast<std::size_t>(i)]);
        const bool dbl = round % 2 == 1 && restored->canDoublePrecision();
        for (Plugin* p : {restored.get(), configured.get()}) {
            p->configure(48000.0, 512);
            p->setPrecision(dbl);
            p->resume();
        }
        const auto a = dbl ? renderFresh<double>(*restored, kFrames) : renderFresh<float>(*restored, kFrames);
        const auto b = dbl ? renderFresh<double>(*configured, kFrames) : renderFresh<float>(*configured, kFrames);
        const double diff = maxDifference(a, b);
        worstAudio = std::max(worstAudio, diff);
        if (!(diff < 1e-6)) {
            if (audioMismatches++ == 0 && first.empty())
                first = format("restored instance differs from one set by parameters by %.3g", diff);
            audioBack.add(run, format("by %.3g", diff));
        }
    }
    // Damaged chunks: a host hands over whatever its project file held.
    int damaged = 0;
    std::vector<std::string> damage; // one line per damaged chunk that did harm
    if (chunks) {
        auto probe = Plugin::load(ctx.path);
        const std::string good = probe->getChunk();
        probe.reset();
        Noise junk(77);
        std::string garbage(good.size() * 4 + 16, '\0');
        for (char& c : garbage)
            c = static_cast<char>(junk.next());
        struct Case {
            const char* name;
            std::string data;
            bool null;
        } cases[] = {{"short", good.substr(0, good.size() / 2), false},
                     {"one byte", good.substr(0, 1), false},
                     {"empty", std::string(), false},
                     {"null", std::string(), true},
                     {"garbage", garbage, false},
                     {"garbage of the right size", garbage.substr(0, good.size()), false}};
        for (const Case& c : cases) {
            stage(std::string("restoring a ") + c.name + " chunk");
            auto p = Plugin::load(ctx.path);
            if (c.null) {
                p->dispatch(vst2::effSetChunk, 0, 0, nullptr);
            } else {
                p->setChunk(c.data);
            }
            ++damaged;
            const int bad = insaneParameters(*p);
            p->configure(48000.0, 512);
            p->resume();
            const Scan s = runNoise<float>(*p, 512, 4096, 9);
            if (bad > 0 || !s.finite())
                damage.push_back(format("after a %s chunk: %d parameters outside 0..1, output %s", c.name, bad,
                                        s.describe().c_str()));
        }
    }
    Outcome o;
    o.message = chunks ? format("%d random states saved and restored: %d chunk, %d parameter, %d audio mismatches "
                                "(max audio difference %.3g, tolerance 1e-6); %d damaged chunks survived",
                                kRounds, chunkMismatches, paramMismatches, audioMismatches, worstAudio, damaged)
                       : format("no state chunks; %d random parameter sets restored: %d parameter, %d audio "
                                "mismatches (max audio difference %.3g)",
                                kRounds, paramMismatches, audioMismatches, worstAudio);
    for (const Finding* f : {&twoSaves, &chunkBack, &paramsBack, &audioBack})
        if (!f->rounds.empty()) o.more.push_back(f->line());
    if (chunkMismatches + paramMismatches + audioMismatches > 0) {
        o.level = Level::Fail;
        o.message += ": state does not come back: " + first;
        o.more.insert(o.more.end(), damage.begin(), damage.end());
    } else if (!damage.empty()) {
        o.level = Level::Fail;
        o.message += ": " + damage.front();
        o.more.assign(damage.begin() + 1, damage.end());
    }
    return o;
}

} // namespace vst2host::validate
