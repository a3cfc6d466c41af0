// Many instances on one thread, as a mixing host runs them: 100 instances of
// a VST 2.4 plug-in at 48 kHz in 64-frame blocks, each with its own buffers,
// every instance's block in turn, one block cycle after another. Reports the
// microseconds per block cycle against the cycle's real-time budget
// (64 / 48000 s = 1333 us), for Fernquill as shipped, for Fernquill with each
// kernel row forced (FERNQUILL_KERNEL), and for every stereo effect found in
// /usr/lib/vst. Figures only: nothing is asserted.
//
// Each plug-in runs in a child process of its own: a kernel row is fixed
// when the library loads, and a peer that crashes or hangs ends only its own
// run. The runs alternate, every configuration once per round and then
// again, and each run reports several slices, so that a busy moment on a
// shared machine shows as spread and not as a wrong ratio.
//
// Usage: instances_bench [--long] [--no-peers] [plugin.so ...]
//   (pinned: taskset -c 9 build/bench/instances_bench)
//        instances_bench [--long] --ab A B
//   two plug-ins in one process, slices in turn, with the ratio of each
//   round's pair: A and B are plugin.so files, - for this build's, either
//   with @row to pin a kernel row (e.g. --ab -@avx2-fma -@avx512, or an
//   older build's plug-in against this one's). Runs across processes read
//   up to 1.7 times apart on a shared machine within minutes; the same two
//   in one process read within a few per cent of each other.
// The plug-in is loaded through its VST 2.4 entry with the project's own
// declarations of that interface (vst2/aeffect.h).
#include <dirent.h>
#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dsp/block_dispatch.h"
#include "vst2/aeffect.h"

namespace {

constexpr int32_t kInstances = 100;
constexpr int32_t kFrames = 64;
constexpr float kRate = 48000.0f;
constexpr double kBudgetMicroseconds = 1e6 * kFrames / kRate;

int gRounds = 3;
int gSlices = 5;
double gSliceSeconds = 0.01;

vst2::VstIntPtr VSTCALLBACK hostCallback(vst2::AEffect*, vst2::VstInt32 opcode, vst2::VstInt32, vst2::VstIntPtr, void*,
                                         float)
{
    switch (opcode) {
    case vst2::audioMasterVersion:
        return 2400;
    case vst2::audioMasterGetSampleRate:
        return static_cast<vst2::VstIntPtr>(kRate);
    default:
        return 0;
    }
}

struct Config {
    std::string label;
    std::string path;
    std::string kernel;  // FERNQUILL_KERNEL for the child; empty: unset
    bool isDouble = false;
    std::vector<double> us;  // per block cycle, one per slice
    std::string note;
    bool mono = false;
};

// A plug-in's entry from a loaded library: VSTPluginMain, or the older name.
vst2::VSTPluginMainProc entryOf(void* lib)
{
    auto entry = reinterpret_cast<vst2::VSTPluginMainProc>(dlsym(lib, "VSTPluginMain"));
    if (entry == nullptr) {
        entry = reinterpret_cast<vst2::VSTPluginMainProc>(dlsym(lib, "main"));
    }
    return entry;
}

// kInstances instances of one plug-in, opened as a host opens them, each with
// its own buffers, filled with a signal of its own.
struct Rack {
    std::vector<vst2::AEffect*> fx;
    std::vector<float> f;
    std::vector<double> d;
    std::vector<float*> fp;
    std::vector<double*> dp;
    bool mono = false;

    // An empty text when every instance opened; else why not.
    std::string open(vst2::VSTPluginMainProc entry, bool isDouble)
    {
        for (int32_t i = 0; i < kInstances; ++i) {
            vst2::AEffect* e = entry(hostCallback);
            if (e == nullptr || e->magic != vst2::kEffectMagic) {
                return "no instance";
            }
            // Stereo effects, and mono ones (one in, one out) as a host runs
            // them on a mono track; buffers for two channels are there either way.
            const bool stereo = e->numInputs == 2 && e->numOutputs == 2;
            const bool oneIn = e->numInputs == 1 && e->numOutputs == 1;
            if ((!stereo && !oneIn) || (e->flags & vst2::effFlagsIsSynth) != 0 ||
                (e->flags & vst2::effFlagsCanReplacing) == 0 ||
                (isDouble && (e->flags & vst2::effFlagsCanDoubleReplacing) == 0)) {
                return "not a stereo or mono effect with the processing entry asked for";
            }
            e->dispatcher(e, vst2::effOpen, 0, 0, nullptr, 0.0f);
            e->dispatcher(e, vst2::effSetSampleRate, 0, 0, nullptr, kRate);
            e->dispatcher(e, vst2::effSetBlockSize, 0, kFrames, nullptr, 0.0f);
            e->dispatcher(e, vst2::effMainsChanged, 0, 1, nullptr, 0.0f);
            fx.push_back(e);
            mono = oneIn;
        }
        const size_t n = static_cast<size_t>(kInstances) * 4 * kFrames;
        f.resize(n);
        d.resize(n);
        for (size_t i = 0; i < n; ++i) {
            const double v =
                0.4 * std::sin(0.013 * static_cast<double>(i)) + 0.2 * std::sin(0.37 * static_cast<double>(i));
            f[i] = static_cast<float>(v);
            d[i] = v;
        }
        fp.resize(static_cast<size_t>(kInstances) * 4);
        dp.resize(fp.size());
        for (size_t i = 0; i < fp.size(); ++i) {
            fp[i] = f.data() + i * kFrames;
            dp[i] = d.data() + i * kFrames;
        }
        return {};
    }

    // Every instance's block once.
    void cycle(bool isDouble)
    {
        for (size_t i = 0; i < fx.size(); ++i) {
            vst2::AEffect* e = fx[i];
            if (isDouble) {
                e->processDoubleReplacing(e, &dp[4 * i], &dp[4 * i + 2], kFrames);
            } else {
                e->processReplacing(e, &fp[4 * i], &fp[4 * i + 2], kFrames);
            }
        }
    }

    // Microseconds per block cycle over `cycles` cycles.
    double time(bool isDouble, int64_t cycles)
    {
        using Clock = std::chrono::steady_clock;
        const auto t0 = Clock::now();
        for (int64_t k = 0; k < cycles; ++k) {
            cycle(isDouble);
        }
        return std::chrono::duration<double>(Clock::now() - t0).count() * 1e6 / static_cast<double>(cycles);
    }

    // Block cycles that take about `seconds`, after a warm-up.
    int64_t cyclesFor(bool isDouble, double seconds)
    {
        int64_t cycles = 8;
        for (;;) {
            const double s = time(isDouble, cycles) * 1e-6 * static_cast<double>(cycles);
            if (s > seconds * 0.3) {
                return std::max<int64_t>(1, static_cast<int64_t>(static_cast<double>(cycles) * seconds / s));
            }
            cycles *= 2;
        }
    }

    // Each instance closed as a host closes it.
    void close()
    {
        for (vst2::AEffect* e : fx) {
            e->dispatcher(e, vst2::effMainsChanged, 0, 0, nullptr, 0.0f);
            e->dispatcher(e, vst2::effClose, 0, 0, nullptr, 0.0f);
        }
        fx.clear();
    }
};

void useKernel(const std::string& kernel)
{
    if (kernel.empty()) {
        unsetenv("FERNQUILL_KERNEL");
    } else {
        setenv("FERNQUILL_KERNEL", kernel.c_str(), 1);
    }
}

// In the child: load, open the instances, run the slices, write one line of
// figures (or a reason) to `fd`.
void runChild(const Config& c, int fd)
{
    useKernel(c.kernel);
    auto say = [fd](const std::string& s) {
        const std::string line = s + "\n";
        if (write(fd, line.data(), line.size()) < 0) {
            _exit(3);
        }
    };
    void* lib = dlopen(c.path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
        say("! does not load");
        _exit(0);
    }
    const vst2::VSTPluginMainProc entry = entryOf(lib);
    if (entry == nullptr) {
        say("! no VST 2.4 entry");
        _exit(0);
    }
    Rack rack;
    const std::string why = rack.open(entry, c.isDouble);
    if (!why.empty()) {
        say("! " + why);
        _exit(0);
    }
    if (rack.mono) {
        say("# mono");
    }
    const int64_t cycles = rack.cyclesFor(c.isDouble, gSliceSeconds);
    std::string line;
    for (int s = 0; s < gSlices; ++s) {
        char t[32];
        std::snprintf(t, sizeof t, "%.4f ", rack.time(c.isDouble, cycles));
        line += t;
    }
    say(line);
    rack.close();
    _exit(0);
}

// One run of a configuration in a child, at most 60 s.
void runOnce(Config& c)
{
    int fds[2];
    if (pipe(fds) != 0) {
        c.note = "no pipe";
        return;
    }
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        alarm(60);
        if (!c.kernel.empty() || c.path != FERNQUILL_PLUGIN_PATH) {
            // A peer's chatter (or a forced row's) would bury the table.
            if (FILE* quiet = std::freopen("/dev/null", "w", stderr)) {
                (void)quiet;
            }
        }
        runChild(c, fds[1]);
    }
    close(fds[1]);
    std::string out;
    char buf[512];
    for (;;) {
        const ssize_t k = read(fds[0], buf, sizeof buf);
        if (k <= 0) {
            break;
        }
        out.append(buf, static_cast<size_t>(k));
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (out.empty()) {
        c.note = WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status)) : "no figures";
        return;
    }
    if (out.compare(0, 6, "# mono") == 0) {
        c.mono = true;
        out.erase(0, out.find('\n') + 1);
    }
    if (out.empty()) {
        c.note = "no figures";
        return;
    }
    if (out[0] == '!') {
        c.note = out.substr(2, out.find('\n') - 2);
        return;
    }
    const char* p = out.c_str();
    char* end = nullptr;
    for (double v = std::strtod(p, &end); end != p; v = std::strtod(p, &end)) {
        c.us.push_back(v);
        p = end;
    }
}

double percentile(std::vector<double> v, double q)
{
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5)];
}

// One side of --ab: a plug-in file and the row it is pinned to (empty: its
// own choice), loaded from a private copy so that the same file can be both
// sides, each with its own row.
struct Side {
    std::string label;
    Rack rack;
};

std::string loadSide(const std::string& given, Side& side)
{
    const size_t at = given.rfind('@');
    std::string path = at == std::string::npos ? given : given.substr(0, at);
    const std::string kernel = at == std::string::npos ? "" : given.substr(at + 1);
    if (path == "-") {
        path = FERNQUILL_PLUGIN_PATH;
    }
    side.label = path + (kernel.empty() ? "" : " (" + kernel + ")");
    char copy[] = "/tmp/instances-ab-XXXXXX";
    const int out = mkstemp(copy);
    if (out < 0) {
        return "no temporary file for a copy of " + path;
    }
    FILE* in = std::fopen(path.c_str(), "rb");
    bool copied = in != nullptr;
    char buf[1 << 16];
    while (copied) {
        const size_t k = std::fread(buf, 1, sizeof buf, in);
        if (k == 0) {
            break;
        }
        copied = write(out, buf, k) == static_cast<ssize_t>(k);
    }
    if (in != nullptr) {
        std::fclose(in);
    }
    ::close(out);
    useKernel(kernel);
    void* lib = copied ? dlopen(copy, RTLD_NOW | RTLD_LOCAL) : nullptr;
    unlink(copy);
    if (lib == nullptr) {
        return path + " does not load";
    }
    const vst2::VSTPluginMainProc entry = entryOf(lib);
    if (entry == nullptr) {
        return path + " has no VST 2.4 entry";
    }
    // Opened for the float entry; the double one is timed where both offer it.
    const std::string why = side.rack.open(entry, false);
    return why.empty() ? why : path + ": " + why;
}

// --ab: two plug-ins (two builds, or one build with two rows), 100 instances
// each, in one process, a slice of each in turn, the order swapped every
// round, so that what the machine's neighbours do falls on both alike and
// the ratio of each round's pair is the figure to read.
int runAb(const std::string& a, const std::string& b, int rounds)
{
    // Within one process: a hang ends the run rather than the machine's time.
    alarm(600);
    Side sides[2];
    for (int k = 0; k < 2; ++k) {
        const std::string why = loadSide(k == 0 ? a : b, sides[k]);
        if (!why.empty()) {
            std::fprintf(stderr, "instances_bench: %s\n", why.c_str());
            return 1;
        }
    }
    std::printf("%d instances each, %.0f Hz, %d-frame blocks, one thread, both in one process: us per block cycle, "
                "median [10th..90th percentile] of %d rounds, a slice of each in turn; budget %.1f us\n",
                kInstances, static_cast<double>(kRate), kFrames, rounds, kBudgetMicroseconds);
    std::printf("  A = %s\n  B = %s\n", sides[0].label.c_str(), sides[1].label.c_str());
    const auto offersDouble = [](const Side& side) {
        return (side.rack.fx.front()->flags & vst2::effFlagsCanDoubleReplacing) != 0;
    };
    for (bool isDouble : {false, true}) {
        if (isDouble && !(offersDouble(sides[0]) && offersDouble(sides[1]))) {
            std::printf("double (not offered by both)\n");
            continue;
        }
        // Both warmed up the same way; both run A's slice length.
        const int64_t cycles = sides[0].rack.cyclesFor(isDouble, gSliceSeconds);
        (void)sides[1].rack.cyclesFor(isDouble, gSliceSeconds);
        std::vector<double> us[2], ratio;
        for (int r = 0; r < rounds; ++r) {
            double t[2];
            const int first = r & 1;
            t[first] = sides[first].rack.time(isDouble, cycles);
            t[1 - first] = sides[1 - first].rack.time(isDouble, cycles);
            us[0].push_back(t[0]);
            us[1].push_back(t[1]);
            ratio.push_back(t[1] / t[0]);
        }
        const double ma = percentile(us[0], 0.5), mb = percentile(us[1], 0.5);
        std::printf("%-6s A %6.1f (%.2f%%)  B %6.1f (%.2f%%)  B/A %.3f [%.3f..%.3f]\n", isDouble ? "double" : "float",
                    ma, 100.0 * ma / kBudgetMicroseconds, mb, 100.0 * mb / kBudgetMicroseconds,
                    percentile(ratio, 0.5), percentile(ratio, 0.1), percentile(ratio, 0.9));
    }
    for (Side& side : sides) {
        side.rack.close();
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    bool peers = true;
    bool longRun = false;
    std::vector<std::string> extra;
    std::vector<std::string> ab;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--long") == 0) {
            longRun = true;
            gRounds = 9;
            gSlices = 8;
            gSliceSeconds = 0.03;
        } else if (std::strcmp(argv[i], "--no-peers") == 0) {
            peers = false;
        } else if (std::strcmp(argv[i], "--ab") == 0 && i + 2 < argc) {
            ab = {argv[i + 1], argv[i + 2]};
            i += 2;
        } else if (argv[i][0] == '-') {
            std::fprintf(stderr, "usage: instances_bench [--long] [--no-peers] [plugin.so ...]\n"
                                 "       instances_bench [--long] --ab A B   (A, B: plugin.so, - for this build's, "
                                 "either with @row to pin a kernel row)\n");
            return 2;
        } else {
            extra.push_back(argv[i]);
        }
    }
    if (!ab.empty()) {
        gSliceSeconds = 0.005;
        return runAb(ab[0], ab[1], longRun ? 600 : 200);
    }
    std::vector<Config> configs;
    const std::string fernquill = FERNQUILL_PLUGIN_PATH;
    for (bool dbl : {false, true}) {
        configs.push_back(
            {std::string("Fernquill, shipped") + (dbl ? ", double" : ""), fernquill, "", dbl, {}, {}, false});
        for (const fernquill::detail::Kernel& k : fernquill::detail::kernels()) {
            if (fernquill::detail::kernelRuns(k)) {
                configs.push_back({std::string("Fernquill, ") + k.name + (dbl ? ", double" : ""),
                                   fernquill,
                                   k.name,
                                   dbl,
                                   {},
                                   {},
                                   false});
            }
        }
    }
    std::vector<std::string> others = extra;
    if (peers) {
        if (DIR* dir = opendir("/usr/lib/vst")) {
            std::vector<std::string> names;
            while (dirent* e = readdir(dir)) {
                const std::string name = e->d_name;
                if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0) {
                    names.push_back("/usr/lib/vst/" + name);
                }
            }
            closedir(dir);
            std::sort(names.begin(), names.end());
            others.insert(others.end(), names.begin(), names.end());
        }
    }
    for (const std::string& path : others) {
        configs.push_back({path.substr(path.rfind('/') + 1), path, "", false, {}, {}, false});
    }
    std::printf("%d instances, %.0f Hz, %d-frame blocks, one thread: us per block cycle (every instance's block "
                "once), median [10th..90th percentile] of %d rounds x %d slices; budget %.1f us\n",
                kInstances, static_cast<double>(kRate), kFrames, gRounds, gSlices, kBudgetMicroseconds);
    for (int r = 0; r < gRounds; ++r) {
        for (Config& c : configs) {
            if (c.note.empty()) {
                runOnce(c);
            }
        }
    }
    std::printf("%-36s %10s %-20s %9s\n", "plug-in", "us/cycle", "[p10..p90]", "budget");
    for (const Config& c : configs) {
        if (!c.note.empty() && c.us.empty()) {
            std::printf("%-36s (%s)\n", c.label.c_str(), c.note.c_str());
            continue;
        }
        const double m = percentile(c.us, 0.5);
        char spread[48];
        std::snprintf(spread, sizeof spread, "[%.1f..%.1f]", percentile(c.us, 0.1), percentile(c.us, 0.9));
        std::printf("%-36s %10.1f %-20s %8.2f%%%s\n", c.label.c_str(), m, spread, 100.0 * m / kBudgetMicroseconds,
                    c.mono ? "  (mono: one channel)" : "");
    }
    std::printf("target: Fernquill shipped at most 2 %% of the budget\n");
    return 0;
}
